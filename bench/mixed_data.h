// Deterministic mixed data for the benchmark: stretches of text-like,
// random and structured bytes, the way a game's data files mix them.
#pragma once

#include <cstddef>
#include <vector>

using Bytes = std::vector<unsigned char>;

/// @p length bytes of mixed data. Stretches of 4 to 64 KiB of each kind
/// follow each other in a pseudo-random order; the same length and seed
/// always give the same bytes.
Bytes mixed_data(std::size_t length, unsigned seed);

/// The container of @p length bytes at @p plain in format @p kind (0: 1172,
/// 1: 1173, 2: a zlib stream with the formats' 78 DA header), packed by zlib
/// at @p level. Gives up (exit 1) when zlib fails.
Bytes container_of(const unsigned char* plain, std::size_t length, int kind, int level);
