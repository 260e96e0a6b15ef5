// What the fuzz targets and the seed generator share: files holding given
// bytes, reading a file back, and failing loudly when a property breaks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

using Bytes = std::vector<unsigned char>;

/// An anonymous file holding @p size bytes from @p data, at its first byte.
/// Aborts when none can be made: no property can be checked without it.
std::FILE* file_holding(const unsigned char* data, std::size_t size);

/// Everything in @p stream from its first byte; the stream is left at its end.
Bytes contents_of(std::FILE* stream);

/// Ends the process with a message when @p holds is false; libFuzzer takes
/// the abort for a crash and keeps the input that caused it.
void require(bool holds, const char* property);
