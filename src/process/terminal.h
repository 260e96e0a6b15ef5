// The terminal behind standard error, for a line that is drawn and erased
// in place (the progress of long work). One implementation per system
// (terminal_posix.cpp, terminal_win32.cpp). Nothing here fails a run: a
// terminal that was closed or resized only loses the line.
#pragma once

#include <cstddef>
#include <string>

/// Whether standard error is a terminal on which a line can be redrawn in
/// place (on POSIX not one that says TERM=dumb). Asked once a run.
bool terminal_line_available();

/// Draws @p text on standard error's terminal in place of the line the
/// cursor stands on, cut to the terminal's width as it is now, leaving the
/// cursor on that line. Any failure is ignored.
void draw_terminal_line(const std::string& text);

/// Erases the line the cursor stands on and puts the cursor at its start.
/// Any failure is ignored.
void erase_terminal_line();

/// The terminal's width in columns as it is now (80 when it says none).
std::size_t terminal_columns();

/// Erases a line that draw_terminal_line left standing, and draws none
/// after: for an interruption that ends the run (POSIX: from the signal
/// handler, with async-signal-safe calls only).
void erase_terminal_line_at_interruption();
