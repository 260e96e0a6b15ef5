#include "pack/packer.h"

#include <zlib.h>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>

#include "codec/status_report.h"
#include "codec/stream_pipes.h"
#include "platform/files.h"

namespace {

constexpr int PACK_LEVEL = 9;
/// The 1173 header's length field holds 24 bits.
constexpr std::uint64_t LENGTH_FIELD_LIMIT = std::uint64_t{1} << 24;

constexpr const char* WRITING_STAGING = "error writing the packer's temporary file";
constexpr const char* READING_STAGING = "error reading the packer's temporary file";
constexpr const char* READING_SOURCE = "error reading the staged input";

// One line on standard error: "Tavrelo: FILE: WHAT: DETAIL", without the
// file when it has no name.
void write_message(const std::string& file, const char* what, const char* detail) {
  if (file.empty()) {
    std::fprintf(stderr, "%s%s: %s\n", MESSAGE_PREFIX, what, detail);
  } else {
    std::fprintf(stderr, "%s%s: %s: %s\n", MESSAGE_PREFIX, file.c_str(), what, detail);
  }
}

// Says what went wrong, once: the packer carries on after a failure, and
// whatever fails after it is a consequence, so a failed packing gives one
// line on standard error, however many steps go wrong.
class FailureReport {
 public:
  explicit FailureReport(const PackedFiles& files) : files_(files) {}

  void input(const char* what, const char* reason) { report(files_.input, what, reason); }
  void output(const char* what, const char* reason) { report(files_.output, what, reason); }
  bool failed() const { return failed_; }

 private:
  void report(const std::string& file, const char* what, const char* reason) {
    if (failed_) {
      return;
    }
    failed_ = true;
    write_message(file, what, reason);
  }

  const PackedFiles& files_;
  bool failed_ = false;
};

// The reason a compression failed, without a line end.
std::string compression_failure_reason(int status) {
  std::string reason = codec_status_text(status);
  if (reason.empty()) {
    return "zlib status " + std::to_string(status);
  }
  if (reason.back() == '\n') {
    reason.pop_back();
  }
  return reason;
}

// Copies @p count bytes; reports and returns false on failure.
bool copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count, FailureReport& failures) {
  PipeOutcome copy;
  if (copy_stream(from, to, count, &copy) == Z_OK) {
    return true;
  }
  if (copy.failed_side == PIPE_SIDE_DESTINATION) {
    failures.output("error writing the packed output", std::strerror(copy.error_number));
  } else {
    failures.output(READING_STAGING,
                    std::strerror(copy.error_number != 0 ? copy.error_number : EIO));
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

std::int64_t pack_game_file(std::FILE* source, std::FILE* destination, Mode target, bool* succeeded,
                            const PackedFiles& files, bool show_statistics) {
  std::FILE* staging = open_staging_file();
  if (staging == nullptr) {
    report_staging_failure(files.staging_report, files.output.c_str(), errno);
    if (succeeded != nullptr) {
      *succeeded = false;
    }
    return 1;
  }
  FailureReport failures(files);

  // The 1173 header is longer than the zlib header it replaces; reserve the
  // difference so that the DEFLATE data lands where it stays.
  const std::size_t reserved = reserved_bytes(target);
  const unsigned char zeros[MAX_GAME_HEADER_LENGTH] = {};
  if (std::fwrite(zeros, 1, reserved, staging) != reserved) {
    failures.output(WRITING_STAGING, std::strerror(errno));
  }

  std::int64_t source_length = -1;
  if (seek_stream(source, 0, SEEK_END)) {
    source_length = tell_stream(source);
  }
  if (source_length < 0 || !seek_stream(source, 0, SEEK_SET)) {
    failures.input(READING_SOURCE, std::strerror(errno));
    source_length = 0;
  }
  if (target == MODE_PACK_1173 && static_cast<std::uint64_t>(source_length) >= LENGTH_FIELD_LIMIT) {
    // Not a failure: the game may not need the field, and the data is whole.
    write_message(files.output, "warning",
                  "the data is 16 MiB or more; the header's length field keeps only its low 24 "
                  "bits");
  }

  PipeOutcome pipe;
  const int status = compress_stream(source, staging, PACK_LEVEL, &pipe);
  std::fclose(source);
  if (status == Z_ERRNO) {
    // Said here rather than by the codec reporter, whose lines are about the
    // standard streams, not about the files that failed.
    if (pipe.failed_side == PIPE_SIDE_SOURCE) {
      failures.input(READING_SOURCE, std::strerror(pipe.error_number));
    } else {
      failures.output(WRITING_STAGING, std::strerror(pipe.error_number));
    }
  } else if (status != Z_OK) {
    failures.output("error compressing the data", compression_failure_reason(status).c_str());
  }

  // The stream's last bytes may still sit in the staging file's buffer; a
  // write failure there shows only when they go out.
  if (status == Z_OK && std::fflush(staging) != 0) {
    failures.output(WRITING_STAGING, std::strerror(errno));
  }

  std::int64_t compressed_length = stream_length(staging);
  if (compressed_length < 0) {
    failures.output("error measuring the packer's temporary file", std::strerror(errno));
    compressed_length = 0;
  }
  if (show_statistics) {
    print_pack_statistics(static_cast<std::uint64_t>(source_length),
                          static_cast<std::uint64_t>(compressed_length));
  }

  unsigned char header[MAX_GAME_HEADER_LENGTH];
  const std::size_t header_length =
      game_header(target, static_cast<std::uint64_t>(source_length), header);
  std::int64_t end = -1;
  if (!seek_stream(staging, 0, SEEK_SET) ||
      std::fwrite(header, 1, header_length, staging) != header_length ||
      !seek_stream(staging, 0, SEEK_END) || (end = tell_stream(staging)) < 0 ||
      !seek_stream(staging, 0, SEEK_SET)) {
    failures.output(WRITING_STAGING, std::strerror(errno));
  } else {
    // Everything but the Adler-32, which a container does not carry.
    const std::int64_t check = static_cast<std::int64_t>(CHECK_VALUE_LENGTH);
    const std::int64_t copy_length = end < check ? 0 : end - check;
    copy_bytes(staging, destination, copy_length, failures);
  }

  std::fclose(staging);
  if (succeeded != nullptr) {
    *succeeded = !failures.failed();
  }
  return compressed_length;
}
