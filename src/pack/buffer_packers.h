// Packing data that is held whole in memory, by any of three DEFLATE
// libraries (zlib at level 9 with each of four strategies, libdeflate,
// zopfli), into a 1172 or 1173 container or a 0x78 0xDA zlib stream. Each
// packer's output is standard raw DEFLATE behind the same header, so any
// inflater reads it; they differ in size and time. Only zlib's level 9 with
// its default strategy gives the formats' own bytes; libdeflate and zopfli
// make smaller data, of bytes that their versions may change. Nothing is read
// from or written to a file here, and nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/formats.h"

/// A DEFLATE packer, in the order tried (see pack_policy.h).
enum PackMethod {
  PACK_METHOD_ZLIB_9,  ///< zlib at level 9: the formats' own bytes
  /// zlib at level 9 with its other strategies, which games' own packers
  /// may have used: matches of 6 bytes or more only (Z_FILTERED), matches
  /// at a distance of 1 only (Z_RLE), or no matches at all (Z_HUFFMAN_ONLY).
  PACK_METHOD_ZLIB_9_FILTERED,
  PACK_METHOD_ZLIB_9_RLE,
  PACK_METHOD_ZLIB_9_HUFFMAN_ONLY,
  PACK_METHOD_LIBDEFLATE_12,  ///< libdeflate at level 12: smaller, about 2x zlib's time
  PACK_METHOD_ZOPFLI_15,      ///< zopfli at 15 iterations: smallest, about 0.25 MB/s
};

/// The packer's name as the user reads it: "level 9", "level 9 filtered",
/// "level 9 rle", "level 9 huffman-only", "libdeflate 12" or "zopfli 15".
const char* pack_method_name(PackMethod method);

/// zopfli runs at about 0.25 MB/s, half a minute for this much: larger
/// inputs are left to the others (see choose_packing).
constexpr std::size_t ZOPFLI_INPUT_LIMIT = std::size_t{8} << 20;

/// A container packed in memory.
struct PackedContainer {
  bool packed = false;                     ///< false only when memory for the packer ran out
  PackMethod method = PACK_METHOD_ZLIB_9;  ///< the packer that made it
  std::vector<unsigned char> bytes;        ///< the whole container, header included
};

/// The length of an empty stored block that is not the last: its three
/// header bits and the rest of their byte zero, then LEN 0 and its
/// complement (00 00 00 FF FF). It decodes to nothing, and whole bytes of
/// it stand ahead of a stream's first block, which begins at a byte's first
/// bit, without moving a bit of what follows.
constexpr std::size_t EMPTY_STORED_BLOCK_LENGTH = 5;

/// Puts @p count empty stored blocks into @p container between its header
/// of @p header_length bytes and its DEFLATE data: a container that decodes
/// to the same bytes, 5 bytes longer for each. Throws std::bad_alloc.
void put_empty_stored_blocks(std::vector<unsigned char>& container, std::size_t header_length,
                             std::size_t count);

/// Packs the @p length bytes at @p data with @p method into a container of
/// @p format (one of CONTAINER_KINDS): its header as its description lays
/// it out, the DEFLATE data, and its check value if it has one.
/// Each call packs afresh, so that a caller can try zlib's level 9 first
/// and the others only when it must. Memory: the container (libdeflate's
/// buffer is its bound, a little more than @p length), plus the packer's
/// own: about 8.6 MiB for libdeflate's level 12, some 50 MiB for zopfli,
/// which works through its input in blocks of about a megabyte.
PackedContainer pack_in_memory(const unsigned char* data, std::size_t length, InputKind format,
                               PackMethod method);
