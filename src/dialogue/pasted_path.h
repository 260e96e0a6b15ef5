// Making sense of a path pasted at the input prompt.
#pragma once

#include <string>

/// The path a pasted line most likely names: @p line without its trailing
/// blanks (spaces and tabs), and then without one pair of surrounding quotes
/// ('...' or "..."), as a terminal or the Windows console puts around a
/// dragged file's path. Returns @p line itself when there is nothing to
/// take off.
std::string pasted_path(const std::string& line);
