#include "convert/input.h"

#include <zlib.h>
#include <cerrno>
#include <cstring>

#include "codec/container_reader.h"
#include "convert/messages.h"

bool InputFile::open(const std::string& name) {
  close();
  owned_ = open_input_file(name);
  if (!owned_) {
    return false;
  }
  stream_ = owned_.get();
  return true;
}

const FileIdentity& InputFile::identity() const {
  if (!identity_taken_ && stream_ != nullptr) {
    identity_ = identity_of_stream(stream_);
    identity_taken_ = true;
  }
  return identity_;
}

void InputFile::open_standard_input() {
  close();
  use_binary_mode(stdin);
  // Read through the file layer's own calls where it has them, as every
  // other input is; the standard stream itself is never closed.
  owned_ = open_standard_input_stream();
  stream_ = owned_ ? owned_.get() : stdin;
}

void InputFile::close() {
  owned_.reset();
  stream_ = nullptr;
  identity_ = FileIdentity{};
  identity_taken_ = false;
}

bool read_first_bytes(const std::string& name, std::FILE* input, FirstBytes& first) {
  first = FirstBytes{};
  first.got = std::fread(first.bytes, 1, SIGNATURE_LENGTH, input);
  if (std::ferror(input)) {
    report_errno(name, "error reading input", errno);
    return false;
  }
  return true;
}

bool prepare_for_unpacking(const std::string& name, std::FILE* input, InputKind kind,
                           const FirstBytes& first, PrefixedSource& source,
                           unsigned char* game_header) {
  source = prepare_recognised_input(input, kind, first.bytes, first.got, game_header);
  if (std::ferror(input)) {
    report_errno(name, "error reading input", errno);
    return false;
  }
  return true;
}

namespace {

StagingFailure failed_at(StagingStep step, int error_number) {
  StagingFailure failure;
  failure.step = step;
  failure.error_number = error_number;
  return failure;
}

}  // namespace

bool stage_input(std::FILE* input, const FirstBytes& first, StagedInput& staged,
                 StagingFailure& failure) {
  staged = StagedInput{};
  // A file is measured, so that one that shrinks while it is copied is
  // noticed; what cannot seek is taken as it comes, to its end.
  const bool seekable = stream_is_seekable(input);
  std::int64_t length = COPY_TO_END;
  if (seekable) {
    const bool measured = seek_stream(input, 0, SEEK_END) && (length = tell_stream(input)) >= 0 &&
                          seek_stream(input, 0, SEEK_SET);
    if (!measured) {
      failure = failed_at(STAGING_MEASURE, errno);
      return false;
    }
  }

  LeftBehind left_behind;
  OwnedFile staging = open_staging_file(&left_behind);
  if (!staging) {
    failure = failed_at(STAGING_CREATE, errno);
    failure.folder = staging_folder();
    return false;
  }
  if (!left_behind.path.empty()) {
    // The copy works all the same; only a name stays where it should not.
    notice(left_behind.path,
           (std::string("staging file left behind: ") + std::strerror(left_behind.error_number))
               .c_str());
  }
  if (!seekable && first.got != 0 &&
      std::fwrite(first.bytes, 1, first.got, staging.get()) != first.got) {
    failure = failed_at(STAGING_WRITE, errno);
    return false;
  }
  PipeOutcome copy;
  if (copy_stream(input, staging.get(), length, &copy) != Z_OK) {
    // Never run on past the end: a file that shrank while it was read is
    // as unusable as one that could not be read.
    failure = failed_at(copy.failed_side == PIPE_SIDE_DESTINATION ? STAGING_WRITE : STAGING_READ,
                        copy.error_number);
    return false;
  }
  const std::int64_t copied = tell_stream(staging.get());
  if (std::fflush(staging.get()) != 0 || copied < 0 || !seek_stream(staging.get(), 0, SEEK_SET)) {
    failure = failed_at(STAGING_WRITE, errno);
    return false;
  }
  staged.file = std::move(staging);
  staged.length = static_cast<std::uint64_t>(copied);
  return true;
}

void report_staging_failure(const std::string& name, const StagingFailure& failure) {
  switch (failure.step) {
    case STAGING_CREATE: {
      // The folder is what the user can mend: a TMPDIR that went missing.
      const std::string what = failure.folder.empty()
                                   ? std::string("cannot create a temporary file")
                                   : "cannot create a temporary file in " + failure.folder;
      report_errno(name, what.c_str(), failure.error_number);
      return;
    }
    case STAGING_WRITE:
      report_errno(name, "error writing the staging file", failure.error_number);
      return;
    case STAGING_MEASURE:
    case STAGING_READ:
      break;
  }
  // An input that ended before its measured length has no error of its own.
  const char* reason =
      failure.error_number != 0 ? std::strerror(failure.error_number) : "the file ended early";
  begin_message();
  std::fprintf(stderr, "%s%s: error reading input: %s\n", MESSAGE_PREFIX, name.c_str(), reason);
}
