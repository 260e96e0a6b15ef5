#include "pack/packer.h"

#include <zlib.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "codec/status_report.h"
#include "codec/stream_pipes.h"
#include "platform/files.h"

namespace {

constexpr int PACK_LEVEL = 9;

void report_failure(const char* what, int error_number) {
  std::fprintf(stderr, "%s%s: %s\n", MESSAGE_PREFIX, what, std::strerror(error_number));
}

// The length of @p stream, which is left where it stood; -1 on failure.
std::int64_t stream_length(std::FILE* stream) {
  const std::int64_t here = tell_stream(stream);
  if (here < 0 || !seek_stream(stream, 0, SEEK_END)) {
    return -1;
  }
  const std::int64_t length = tell_stream(stream);
  if (!seek_stream(stream, here, SEEK_SET)) {
    return -1;
  }
  return length;
}

// Copies @p count bytes; reports and returns false on failure.
bool copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count) {
  PipeOutcome copy;
  if (copy_stream(from, to, count, &copy) == Z_OK) {
    return true;
  }
  if (copy.failed_side == PIPE_SIDE_DESTINATION) {
    report_failure("error writing the packed output", copy.error_number);
  } else {
    report_failure("error reading the packer's temporary file",
                   copy.error_number != 0 ? copy.error_number : EIO);
  }
  return false;
}

}  // namespace

std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length) {
  if (source_length == 0) {
    return 0;
  }
  // Split so that C * 100 cannot overflow, whatever the lengths.
  return compressed_length / source_length * 100 +
         compressed_length % source_length * 100 / source_length;
}

void print_pack_statistics(std::uint64_t source_length, std::uint64_t compressed_length) {
  const std::uint64_t percent = pack_percentage(compressed_length, source_length);
  std::printf("\n%" PRIX64 " byte file compressed to %" PRIX64 "\n%3" PRIu64 "%s compression",
              source_length, compressed_length, percent, "%");
}

std::int64_t pack_game_file(std::FILE* source, std::FILE* destination, Mode target,
                            bool* succeeded) {
  bool ok = true;
  std::FILE* staging = open_staging_file();
  if (staging == nullptr) {
    std::fputs(STAGING_FAILURE_TEXT, stderr);
    if (succeeded != nullptr) {
      *succeeded = false;
    }
    return 1;
  }

  // The 1173 header is longer than the zlib header it replaces; reserve the
  // difference so that the DEFLATE data lands where it stays.
  const std::size_t reserved = reserved_bytes(target);
  const unsigned char zeros[MAX_GAME_HEADER_LENGTH] = {};
  if (std::fwrite(zeros, 1, reserved, staging) != reserved) {
    report_failure("error writing the packer's temporary file", errno);
    ok = false;
  }

  std::int64_t source_length = -1;
  if (seek_stream(source, 0, SEEK_END)) {
    source_length = tell_stream(source);
  }
  if (source_length < 0 || !seek_stream(source, 0, SEEK_SET)) {
    report_failure("error reading the staged input", errno);
    source_length = 0;
    ok = false;
  }

  PipeOutcome pipe;
  const int status = compress_stream(source, staging, PACK_LEVEL, &pipe);
  std::fclose(source);
  if (status != Z_OK) {
    ok = false;
    report_codec_status(status);
    if (status == Z_ERRNO) {
      // The reporter's own lines are about the standard streams; say which
      // of our files failed, on the same line as its prefix.
      const char* what = pipe.failed_side == PIPE_SIDE_SOURCE
                             ? "error reading the staged input"
                             : "error writing the packer's temporary file";
      std::fprintf(stderr, "%s: %s\n", what, std::strerror(pipe.error_number));
    }
  }

  // The stream's last bytes may still sit in the staging file's buffer; a
  // write failure there shows only when they go out.
  if (status == Z_OK && std::fflush(staging) != 0) {
    report_failure("error writing the packer's temporary file", errno);
    ok = false;
  }

  std::int64_t compressed_length = stream_length(staging);
  if (compressed_length < 0) {
    report_failure("error measuring the packer's temporary file", errno);
    compressed_length = 0;
    ok = false;
  }
  print_pack_statistics(static_cast<std::uint64_t>(source_length),
                        static_cast<std::uint64_t>(compressed_length));

  unsigned char header[MAX_GAME_HEADER_LENGTH];
  const std::size_t header_length =
      game_header(target, static_cast<std::uint64_t>(source_length), header);
  std::int64_t end = -1;
  if (!seek_stream(staging, 0, SEEK_SET) ||
      std::fwrite(header, 1, header_length, staging) != header_length ||
      !seek_stream(staging, 0, SEEK_END) || (end = tell_stream(staging)) < 0 ||
      !seek_stream(staging, 0, SEEK_SET)) {
    report_failure("error writing the packer's temporary file", errno);
    ok = false;
  } else {
    // Everything but the Adler-32, which a container does not carry.
    const std::int64_t check = static_cast<std::int64_t>(CHECK_VALUE_LENGTH);
    const std::int64_t copy_length = end < check ? 0 : end - check;
    if (!copy_bytes(staging, destination, copy_length)) {
      ok = false;
    }
  }

  std::fclose(staging);
  if (succeeded != nullptr) {
    *succeeded = ok;
  }
  return compressed_length;
}
