// What the two consoles share where no terminal or console is at hand
// (included by console_posix.cpp and console_win32.cpp only).
#pragma once

/// A key from standard input that is no terminal: scripts drive the tool
/// through a pipe, and every byte is a key, read from the same buffered
/// stream as the typed lines. KEY_NONE at its end.
int key_from_standard_input();

/// The pause where the system's own cannot serve: writes the request for a
/// key, waits for one key (not when none can be read) and ends the line.
void pause_with_own_request();
