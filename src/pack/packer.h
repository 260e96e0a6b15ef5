// Turning plain data into a 1172 or 1173 game file. The packer writes the
// container straight into its destination and prints nothing: it returns
// what it did, and the front doors tell the user.
#pragma once

#include <cstdint>
#include <cstdio>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "pack/buffer_packers.h"

/// Which step of a packing failed.
enum PackFailure {
  PACK_FAILURE_NONE,         ///< none: the destination holds the whole container
  PACK_FAILURE_SOURCE,       ///< reading the source failed, or it ended early
  PACK_FAILURE_DESTINATION,  ///< writing the destination failed
  PACK_FAILURE_COMPRESSION,  ///< zlib could not be set up (see status)
  PACK_FAILURE_MEMORY,       ///< PACK_CHOICE_SMALLEST could not hold the data and its packing
};

/// How pack_game_file packs.
enum PackChoice {
  /// zlib at level 9, streamed in chunks: the formats' own bytes, the same
  /// on every machine, in memory that does not grow with the data.
  PACK_CHOICE_LEVEL_9,
  /// The smallest packing of choose_packing's packers, on the data read whole
  /// into memory: about three times its length at the most, besides the
  /// packers' own.
  PACK_CHOICE_SMALLEST,
};

/// What a packing did.
struct PackResult {
  PackFailure failure = PACK_FAILURE_NONE;  ///< the step that failed, if any
  int error_number = 0;  ///< errno of a failed read or write; 0 for a source that ended early
  CodecStatus status = CodecStatus::Ok;  ///< the compression pipe's status
  int library_code = 0;                  ///< for SetupFailed: zlib's own code
  std::uint64_t source_length = 0;       ///< L: the bytes of plain data packed
  std::uint64_t written = 0;  ///< bytes of the container written: game header and DEFLATE data
  PackMethod method = PACK_METHOD_ZLIB_9;  ///< the packer that made the container

  bool packed() const { return failure == PACK_FAILURE_NONE; }
  /// C: the length of the zlib stream that the container stands for, its
  /// two-byte header and four-byte check value included (what the
  /// statistics line shows): 4 more than the container for both formats.
  std::uint64_t compressed_length() const { return written + CHECK_VALUE_LENGTH; }
};

/// Packs exactly @p source_length bytes of @p source, from where it stands,
/// into @p destination in the format of @p target, MODE_PACK_1172 or
/// MODE_PACK_1173: the game header, then the data compressed as raw DEFLATE,
/// by default at level 9 (the bytes of zlib's level-9 stream between its
/// header and its check value), or as @p choice says. Both streams are
/// borrowed: neither is closed, flushed or repositioned. A source that ends
/// before @p source_length fails; bytes beyond it are not packed.
PackResult pack_game_file(std::FILE* source, std::uint64_t source_length, std::FILE* destination,
                          Mode target, PackChoice choice = PACK_CHOICE_LEVEL_9);

/// True when a 1173 header cannot hold @p source_length: its length field
/// keeps only the low 24 bits.
bool length_field_truncated(Mode target, std::uint64_t source_length);
