#include "pack/packer.h"

#include <zlib.h>
#include <cerrno>

#include "codec/stream_pipes.h"

namespace {

constexpr int PACK_LEVEL = 9;
/// The 1173 header's length field holds 24 bits.
constexpr std::uint64_t LENGTH_FIELD_LIMIT = std::uint64_t{1} << 24;

}  // namespace

PackResult pack_game_file(std::FILE* source, std::uint64_t source_length, std::FILE* destination,
                          Mode target) {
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

bool length_field_truncated(Mode target, std::uint64_t source_length) {
  return target == Mode::MODE_PACK_1173 && source_length >= LENGTH_FIELD_LIMIT;
}
