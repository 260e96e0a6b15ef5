// The console as the dialogue needs it: typed lines, single keys without
// echo, clearing the screen, the closing pause, and leaving the terminal
// tidy when the user interrupts the run. One implementation per platform
// (console_posix.cpp, console_win32.cpp), and what both share (console.cpp).
//
// Every function here flushes standard output before it reads, clears or
// pauses, so that the text written so far is on the screen first.
#pragma once

#include <string>

/// What console_read_key returns besides a plain key code (0 to 255).
constexpr int KEY_NONE = -1;       ///< no key can be read (end of input, read error)
constexpr int KEY_SEQUENCE = 256;  ///< a function or cursor key taken whole; selects nothing
/// The job was stopped (Ctrl-Z) and brought back (fg) while the key was
/// awaited: whatever asked for the key is to be shown again. POSIX only.
constexpr int KEY_CONTINUED = 257;

/// Reads one typed line into @p line without its line end ("\n" or "\r\n");
/// blanks and quotes are kept. Returns false when no line can be read (end
/// of input or a read error); @p line is then empty.
bool console_read_line(std::string& line);

/// Reads one key without echo and without waiting for Enter. Returns its code
/// (0 to 255), KEY_SEQUENCE for a key that the terminal reports as a sequence
/// of codes (read whole, so nothing is left over), KEY_CONTINUED, or
/// KEY_NONE.
int console_read_key();

/// Clears the console, where standard output is one; otherwise writes nothing.
void console_clear();

/// Writes the request for a key, waits for one key (not when none can be
/// read) and ends the line. A job stopped and brought back meanwhile gets
/// the request written again.
void console_pause();

/// Makes an interruption (Ctrl-C and the like) restore the terminal's
/// settings before the run ends (the output being written is removed as
/// well, see OutputFile), and, where the system has job control, hands the
/// terminal back when the job is stopped and takes it again when it goes
/// on. Call once at start-up.
void console_install_interrupt_handling();

/// The path that a line typed at the output prompt names. On POSIX the line
/// exactly as typed; on Windows without one pair of double quotes around
/// it, which no Windows name can hold.
std::string typed_output_path(const std::string& line);

/// The path that a line typed at the input prompt names when it opens
/// neither as typed nor as a pasted path: on POSIX the line as a shell
/// reads it (backslash escapes taken out, "~/" from $HOME, see
/// unescaped_path); on Windows, where a backslash separates folders, the
/// line itself.
std::string shell_path(const std::string& line);
