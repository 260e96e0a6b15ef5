// A conversion from its input to its committed output, as both front doors
// do it: unpacking or packing into an output, telling what failed, and
// finishing the output so that nothing of the user's is lost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "output/output_file.h"
#include "pack/packer.h"

/// What an unpacking did.
struct Unpacked {
  bool whole = false;           ///< all of the data was decoded and written
  std::uint64_t bytes_out = 0;  ///< bytes decoded
  bool decoded_any = false;     ///< some bytes were decoded, even if not all reached the output
};

/// Decodes @p source into @p destination (borrowed; null to decode without
/// keeping anything, as a test does) and, unless @p quiet, says why it did
/// not get all of the data, naming @p input_name or @p output_name.
Unpacked unpack_stream(const PrefixedSource& source, std::FILE* destination,
                       const std::string& input_name, const std::string& output_name,
                       bool quiet = false);

/// What a failed unpacking leaves under the output's name.
enum PartialOutput {
  PARTIAL_KEPT,     ///< what was decoded, so that it can be salvaged
  PARTIAL_REMOVED,  ///< nothing, so that no build takes it for a result
};

/// Finishes an unpacking written into @p output, named @p output_name in
/// messages. When @p whole, the output is moved to its name. Otherwise (the
/// failure is already reported) what was decoded stays under the name when
/// @p partial says so, and is removed otherwise; but a file that stood at
/// the name is worth more than part of a new one, so it stays as it was
/// either way, and a line says so. A device or a FIFO keeps what it was
/// sent. Both finishers name the step of a failed commit ("error writing
/// output" or "error putting the result in place"), and warn when the
/// replaced file had other hard links, which keep the earlier file.
/// Returns whether the whole output reached its name.
bool finish_unpacking(OutputFile& output, bool whole, const std::string& output_name,
                      PartialOutput partial = PARTIAL_KEPT);

/// The input of a packing, as its messages name it.
struct PackSource {
  std::FILE* stream = nullptr;  ///< borrowed, at the first byte to pack
  std::uint64_t length = 0;     ///< exactly the bytes to pack
  std::string name;             ///< the input's name in messages
  bool staged = false;          ///< the stream is a staging copy of the input
};

/// Packs @p source into @p destination (borrowed) for @p target. Warns when
/// the 1173 length field cannot hold the length, and reports a failure in
/// one line: reading the input (or its staging copy) under the input's
/// name, anything else under @p output_name. @p choice picks the packer.
PackResult pack_stream(const PackSource& source, std::FILE* destination, Mode target,
                       const std::string& output_name, PackChoice choice = PACK_CHOICE_LEVEL_9);

/// Finishes a packing written into @p output: the container is moved to its
/// name when @p packed, and dropped otherwise (the failure is already
/// reported), so that no cut-short container is ever left; a file that
/// stood at the name stays as it was, and a line says so. Returns whether
/// the container reached its name.
bool finish_packing(OutputFile& output, bool packed, const std::string& output_name);
