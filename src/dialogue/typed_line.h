// Reading one typed line from standard input, the part every console shares.
#pragma once

#include <string>

/// Flushes standard output, then reads one line from standard input into
/// @p line without its line end ("\n" or "\r\n"); blanks and quotes are
/// kept. Returns false, with @p line empty, when no line can be read (end of
/// input before any character, or a read error).
bool read_typed_line(std::string& line);
