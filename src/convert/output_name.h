// Naming the output file after the input.
#pragma once

#include <string>

#include "format/formats.h"

/// The output name for @p input_path and @p mode: within the last component
/// of the path (after the last of @p separators), the leading dots are passed
/// over and everything from the first dot after them is dropped; then the
/// mode's extension is appended. Directory names are never cut, and a
/// component made of dots only is kept whole ("a.b.c" gives "a.bin",
/// ".hidden" gives ".hidden.bin", "my.dir/x.1172" gives "my.dir/x.bin").
std::string derive_output_name(const std::string& input_path, Mode mode, const char* separators);
