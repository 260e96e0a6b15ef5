// Fuzz inputs that stand for files, most of them made by zlib's encoder.
//
// Random bytes seldom get past a DEFLATE block's header, so most fuzz inputs
// are read as a recipe instead: a container kind, encoder settings, a list
// of steps that make plain data and flush the encoder at chosen points
// (stored, fixed and dynamic blocks, long matches, distances near 32 KiB),
// and then damage done to the encoded stream at chosen places. An input whose
// first byte is below RAW_INPUT_LIMIT is the file itself, from its second byte.
//
// The layout, byte by byte:
//   kind       bits 0-1: 0 a 1172 container, 1 a 1173 one, 2 or 3 a zlib stream
//   settings   level (value % 10) and strategy ((value / 10) % 5: default,
//              filtered, Huffman only, RLE, fixed codes)
//   memory     memory level 1 + value % 9; an even value / 9 gives a 32 KiB
//              window, an odd one 2^(9 + (value / 18) % 6) bytes
//   steps      one byte each, its low three bits the step and its high five
//              a parameter P, some followed by bytes of their own:
//                0 literal bytes: a count byte N, then N + 1 bytes copied
//                1 a match near by: distance byte D, length 3 + 8 P + D % 8
//                2 a match about 32 KiB back: byte B, distance 32768 - 127 B
//                  (less when the data is shorter), length 258 + 64 P
//                3 noise: a seed byte, (P + 1) * 512 bytes
//                4 a run: a byte value, (P + 1) * 256 of it
//                5 a flush: P % 4 picks sync, full, partial, or a block end
//                6 new settings: a byte read as "settings" above
//                7 the end of the data; the damage follows
//   damage     up to four groups of four bytes: what (% 6: flip bits, cut,
//              set, insert, delete, append), a 16-bit place in proportion
//              to the stream's length, and a value
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

/// First bytes below this make the input the file itself.
constexpr unsigned char RAW_INPUT_LIMIT = 0x40;

/// The most plain data a recipe makes; more steps add nothing.
constexpr std::size_t RECIPE_PLAIN_LIMIT = 96 * 1024;

/// The file that the fuzz input @p data stands for.
Bytes file_from_fuzz_input(const std::uint8_t* data, std::size_t size);
