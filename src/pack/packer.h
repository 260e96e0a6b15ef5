// Turning plain data into a 1172 or 1173 game file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/status_report.h"
#include "format/formats.h"

/// What the packer's messages call its files.
struct PackedFiles {
  std::string input;                                    ///< the file whose data is packed
  std::string output;                                   ///< the container being made
  StagingReport staging_report = STAGING_REPORT_FIXED;  ///< how a staging failure is told
};

/// Packs all of @p source (any position; closed once compressed) into
/// @p destination (empty, written from its first byte, left open) in the
/// format of @p target, MODE_PACK_1172 or MODE_PACK_1173. The data is
/// compressed at level 9 into a staging file, the statistics line goes to
/// standard output, the game header replaces the zlib header and the
/// Adler-32 at the end is left behind.
///
/// The first failure is reported on standard error in one line,
/// "Tavrelo: FILE: what failed: reason", naming the input for a failure to
/// read it and the output for everything else; the packer then carries on
/// with what it has, so the statistics line still appears. A source of 16 MiB
/// or more packed into the 1173 format gets a warning line, as its header
/// keeps only the low 24 bits of the length.
///
/// @return the compressed length C (the staging file's length after
///   compression, 4 more than what the destination receives) on every path
///   that reaches compression; 1 when the staging file cannot be created.
/// @param succeeded optional; set to true only when every step worked and the
///   destination holds the complete container.
/// @param files the names that the messages give for the source and the
///   destination; a name left empty is left out of the message.
/// @param show_statistics false to leave the statistics line out, for a
///   caller that keeps standard output for other things (or for the data).
std::int64_t pack_game_file(std::FILE* source, std::FILE* destination, Mode target,
                            bool* succeeded = nullptr, const PackedFiles& files = PackedFiles{},
                            bool show_statistics = true);

/// The compressed length as a share of the source length in percent,
/// rounded down, for any lengths without overflow; 0 for an empty source.
std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length);

/// The statistics line for a source of @p source_length bytes compressed to
/// @p compressed_length: "\n%X byte file compressed to %X\n%3i% compression"
/// with upper-case hexadecimal lengths and the percentage C*100/L rounded
/// down (0 for an empty source). No line end.
void print_pack_statistics(std::uint64_t source_length, std::uint64_t compressed_length);
