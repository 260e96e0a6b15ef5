// -s, --scan: the containers inside each FILE, a row for each, in order of
// offset, each row sent as soon as its container is found.
#pragma once

#include <string>

#include "cli/options.h"
#include "image/container_rule.h"

/// The row of @p container inside the FILE @p name, with its line end: the
/// offset as "0x" and at least eight upper-case hex digits, then the
/// columns of -l.
std::string scan_row(const std::string& name, const FoundContainer& container);

/// Writes the header of the listing, once for the run.
void print_scan_header();

/// Lists the containers inside the FILE @p name ("-" is standard input) by
/// @p line's --min-packed. A FILE that holds none gives no row and is no
/// failure; one that cannot be read is reported. Returns false when it
/// failed.
bool scan_file(const CommandLine& line, const std::string& name);
