// -x, --extract: the containers inside each FILE, each unpacked into a
// folder beside it (FILE.extracted, or the one -o names) with an index.
#pragma once

#include <string>

#include "cli/options.h"

/// Extracts the FILE @p name by @p line's options (-o, -f, -v,
/// --min-packed). Reports every failure; returns false when it failed.
bool extract_file(const CommandLine& line, const std::string& name);
