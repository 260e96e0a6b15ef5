// The statistics line that the dialogue prints after packing.
#pragma once

#include <cstdint>

/// Prints the statistics line for a source of @p source_length bytes
/// compressed to @p compressed_length (the zlib stream's length, see
/// PackResult::compressed_length): "\n%X byte file compressed to
/// %X\n%3i% compression" with upper-case hexadecimal lengths and the
/// percentage C*100/L rounded down (0 for an empty source). No line end.
void print_pack_statistics(std::uint64_t source_length, std::uint64_t compressed_length);
