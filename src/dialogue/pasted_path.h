// Making sense of a path pasted at the input prompt.
#pragma once

#include <string>

/// The path a pasted line most likely names: @p line without its trailing
/// blanks (spaces and tabs), and then without one pair of surrounding quotes
/// ('...' or "..."), as a terminal or the Windows console puts around a
/// dragged file's path. Returns @p line itself when there is nothing to
/// take off.
std::string pasted_path(const std::string& line);

/// The path a line names as a shell would read it, as some terminals paste
/// a dragged file's path (`my\ level.1172`): @p line without its trailing
/// blanks (an escaped blank is part of the name), a leading "~/" replaced by
/// @p home and a slash (when @p home is neither null nor empty), and every
/// backslash that some character follows replaced by that character. A
/// backslash at the very end stays.
std::string unescaped_path(const std::string& line, const char* home);
