/*
 * Packs plain data into a game container in one of two ways. By default pack_game_file writes the
 * header, then compress_stream carries the data from source to destination, so the length must be
 * known before any data is read. For the smallest result, pack_smallest_file reads the whole
 * source, lets choose_packing pick a packing, and writes it, header included, in one call. A
 * failing step ends the work and is named in the PackResult, and the destination may then hold
 * part of a container.
 */
#include "pack/packer.h"

#include <zlib.h>
#include <cerrno>
#include <cstdint>
#include <new>
#include <vector>

#include "codec/stream_pipes.h"
#include "pack/pack_policy.h"

namespace {

constexpr int PACK_LEVEL = 9;

/// PACK_CHOICE_SMALLEST: the whole-buffer packers need all of the data at
/// once, so it is read into memory first.
PackResult pack_smallest_file(std::FILE* source, std::uint64_t source_length,
                              std::FILE* destination, Mode target) {
  PackResult result;
  result.source_length = source_length;
  // Set ahead for the early returns below, and cleared once the buffer is allocated.
  result.failure = PACK_FAILURE_MEMORY;
  // Where size_t has 32 bits, the cast below would cut the length: 4294967297 would become 1.
  if (source_length > SIZE_MAX) {
    return result;
  }
  const FormatDescription* format = format_packed_by(target);
  if (format == nullptr) {
    result.failure = PACK_FAILURE_COMPRESSION;  // a mode that packs nothing
    return result;
  }
  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<std::size_t>(source_length));
  } catch (const std::bad_alloc&) {
    return result;
  }
  result.failure = PACK_FAILURE_NONE;
  // An empty source skips the read, since data() may then be null.
  if (!data.empty() && std::fread(data.data(), 1, data.size(), source) != data.size()) {
    result.failure = PACK_FAILURE_SOURCE;
    result.error_number = std::ferror(source) ? errno : 0;  // 0: it ended early
    return result;
  }
  const PackingChoice choice =
      choose_packing(data.data(), data.size(), format->kind, PACK_AIM_SMALLEST);
  const PackedContainer& packed = choice.kept;
  result.method = packed.method;
  // The smallest asked for is that of every packer: one that had no
  // memory might have made it.
  if (!packed.packed || choice.no_memory) {
    result.failure = PACK_FAILURE_MEMORY;
    return result;
  }
  result.written = std::fwrite(packed.bytes.data(), 1, packed.bytes.size(), destination);
  if (result.written != packed.bytes.size() || std::ferror(destination)) {
    result.failure = PACK_FAILURE_DESTINATION;
    result.error_number = errno;
  }
  return result;
}

}  // namespace

PackResult pack_game_file(std::FILE* source, std::uint64_t source_length, std::FILE* destination,
                          Mode target, PackChoice choice) {
  if (choice == PACK_CHOICE_SMALLEST) {
    return pack_smallest_file(source, source_length, destination, target);
  }
  PackResult result;
  result.source_length = source_length;

  unsigned char header[MAX_GAME_HEADER_LENGTH];
  const std::size_t header_length = game_header(target, source_length, header);
  if (std::fwrite(header, 1, header_length, destination) != header_length ||
      std::ferror(destination)) {
    result.failure = PACK_FAILURE_DESTINATION;
    result.error_number = errno;
    return result;
  }
  result.written = header_length;

  PipeOutcome pipe;
  result.status = compress_stream(source, destination, PACK_LEVEL, source_length, &pipe);
  // Added before the status is examined, so a failed run still reports the header and what the
  // pipe counted.
  result.written += pipe.bytes_out;
  result.library_code = pipe.library_code;
  if (result.status == CodecStatus::ReadFailed || result.status == CodecStatus::WriteFailed) {
    result.failure =
        result.status == CodecStatus::ReadFailed ? PACK_FAILURE_SOURCE : PACK_FAILURE_DESTINATION;
    result.error_number = pipe.error_number;
  } else if (result.status != CodecStatus::Ok) {
    result.failure = PACK_FAILURE_COMPRESSION;
  }
  return result;
}

// A mode that packs nothing gives false. With 24 bits, 16777215 still fits, while 16777216 would
// be stored as 0.
bool length_field_truncated(Mode target, std::uint64_t source_length) {
  const FormatDescription* format = format_packed_by(target);
  return format != nullptr && !format->length_fits(source_length);
}
