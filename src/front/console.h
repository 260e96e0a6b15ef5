// The console as the dialogue needs it: typed lines, single keys without
// echo, clearing the screen, the closing pause, and leaving the terminal and
// the file system tidy when the user interrupts the run. One implementation
// per platform (console_posix.cpp, console_win32.cpp).
//
// Every function here flushes standard output before it reads, clears or
// pauses, so that the text written so far is on the screen first.
#pragma once

#include <string>

/// What console_read_key returns besides a plain key code (0 to 255).
constexpr int KEY_NONE = -1;       ///< no key can be read (end of input, read error)
constexpr int KEY_SEQUENCE = 256;  ///< a function or cursor key taken whole; selects nothing

/// Reads one typed line into @p line without its line end ("\n" or "\r\n");
/// blanks and quotes are kept. Returns false when no line can be read (end
/// of input or a read error); @p line is then empty.
bool console_read_line(std::string& line);

/// Reads one key without echo and without waiting for Enter. Returns its code
/// (0 to 255), KEY_SEQUENCE for a key that the terminal reports as a sequence
/// of codes (read whole, so nothing is left over), or KEY_NONE.
int console_read_key();

/// Clears the console, where standard output is one; otherwise writes nothing.
void console_clear();

/// Writes the request for a key, waits for one key (not when none can be
/// read) and ends the line.
void console_pause();

/// Makes an interruption (Ctrl-C and the like) restore the terminal's
/// settings, remove the output file being written, if any, and end the
/// process by the same signal. Call once at start-up.
void console_install_interrupt_handling();

/// Names the file that an interruption must remove: an output that is being
/// written and would be left incomplete. Pass an empty path once the file is
/// finished or gone.
void console_watch_partial_output(const std::string& path);
