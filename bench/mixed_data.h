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
