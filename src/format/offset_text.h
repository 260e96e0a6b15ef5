// How an offset in an image is written wherever a person or a file name
// shows it: one shape, so that a row of the scan, a name in the extraction
// folder and a message about a slot always agree.
#pragma once

#include <cstdint>
#include <string>

/// @p offset as "0x" and at least eight upper-case hexadecimal digits
/// ("0x0001F400"); an offset past 4 GiB takes as many digits as it needs.
std::string offset_text(std::uint64_t offset);
