#include "convert/source.h"

#include <cerrno>
#include <cstring>

#include "codec/container_reader.h"
#include "convert/messages.h"
#include "convert/progress.h"

bool Source::open(const std::string& path, const std::string& name, bool refuse_folder) {
  close();
  owned_ = open_input_file(path);
  if (!owned_) {
    return false;
  }
  if (refuse_folder && stream_is_directory(owned_.get())) {
    // The system may open a folder, but never read it.
    owned_.reset();
    errno = EISDIR;
    return false;
  }
  stream_ = owned_.get();
  name_ = name;
  return true;
}

bool Source::open_slice(std::FILE* file, std::uint64_t offset, std::uint64_t length,
                        const std::string& name) {
  close();
  owned_ = ::open_slice(file, offset, length);
  if (!owned_) {
    return false;
  }
  stream_ = owned_.get();
  name_ = name;
  slice_length_ = static_cast<std::int64_t>(length);
  return true;
}

void Source::open_standard_input() {
  close();
  use_binary_mode(stdin);
  // Read through the file layer's own calls where it has them, as every
  // other input is; the standard stream itself is never closed.
  owned_ = open_standard_input_stream();
  stream_ = owned_ ? owned_.get() : stdin;
  name_ = STANDARD_STREAM_NAME;
  standard_input_ = true;
}

void Source::open_stream(std::FILE* stream, const std::string& name) {
  close();
  stream_ = stream;
  name_ = name;
}

void Source::close() {
  staged_.reset();
  owned_.reset();
  stream_ = nullptr;
  staged_length_ = 0;
  identity_ = FileIdentity{};
  identity_taken_ = false;
  standard_input_ = false;
  slice_length_ = -1;
}

const FileIdentity& Source::identity() const {
  if (!identity_taken_ && stream_ != nullptr) {
    identity_ = identity_of_stream(stream_);
    identity_taken_ = true;
  }
  return identity_;
}

std::int64_t Source::measured_length() const {
  if (staged_) {
    return static_cast<std::int64_t>(staged_length_);
  }
  return slice_length_ >= 0 ? slice_length_ : identity().measured_length;
}

namespace {

// The step at which staging failed.
enum class StagingStep { Measure, Create, Write, Read };

// Copies the whole of @p input into a new staging file (see Source::stage);
// false with @p failure and @p error_number set where it did not work.
bool copy_to_staging(std::FILE* input, const unsigned char* first, std::size_t first_count,
                     OwnedFile& staged, std::uint64_t& staged_length, StagingStep& failure,
                     int& error_number) {
  // A file is measured, so that one that shrinks while it is copied is
  // noticed; what cannot seek is taken as it comes, to its end.
  const bool seekable = stream_is_seekable(input);
  std::int64_t length = COPY_TO_END;
  if (seekable) {
    const bool measured = seek_stream(input, 0, SEEK_END) && (length = tell_stream(input)) >= 0 &&
                          seek_stream(input, 0, SEEK_SET);
    if (!measured) {
      failure = StagingStep::Measure;
      error_number = errno;
      return false;
    }
  }
  LeftBehind left_behind;
  OwnedFile staging = open_staging_file(&left_behind);
  if (!staging) {
    failure = StagingStep::Create;
    error_number = errno;
    return false;
  }
  if (!left_behind.path.empty()) {
    // The copy works all the same; only a name stays where it should not.
    notice(left_behind.path, "staging file left behind: %s",
           std::strerror(left_behind.error_number));
  }
  if (!seekable && first_count != 0 &&
      std::fwrite(first, 1, first_count, staging.get()) != first_count) {
    failure = StagingStep::Write;
    error_number = errno;
    return false;
  }
  const CopyResult copy = copy_bytes(input, staging.get(), length, progress_read);
  if (copy.end != CopyEnd::Done) {
    // Never run on past the end: a file that shrank while it was read is
    // as unusable as one that could not be read.
    failure = copy.end == CopyEnd::WriteFailed ? StagingStep::Write : StagingStep::Read;
    error_number = copy.error_number;
    return false;
  }
  const std::int64_t copied = tell_stream(staging.get());
  if (std::fflush(staging.get()) != 0 || copied < 0 || !seek_stream(staging.get(), 0, SEEK_SET)) {
    failure = StagingStep::Write;
    error_number = errno;
    return false;
  }
  staged = std::move(staging);
  staged_length = static_cast<std::uint64_t>(copied);
  return true;
}

}  // namespace

bool Source::stage(const unsigned char* first, std::size_t first_count,
                   const char* creation_failure) {
  StagingStep failure = StagingStep::Read;
  int error_number = 0;
  OwnedFile staged;
  std::uint64_t length = 0;
  const bool copied =
      copy_to_staging(stream_, first, first_count, staged, length, failure, error_number);
  // The input itself is no longer needed: its identity stays known.
  identity();
  owned_.reset();
  stream_ = nullptr;
  if (copied) {
    staged_ = std::move(staged);
    staged_length_ = length;
    return true;
  }
  switch (failure) {
    case StagingStep::Create: {
      if (creation_failure != nullptr) {
        report_text(creation_failure);
        return false;
      }
      // The folder is what the user can mend: a TMPDIR that went missing.
      const std::string folder = staging_folder();
      if (folder.empty()) {
        report_errno(name_, "cannot create a temporary file", error_number);
      } else {
        report(name_, "cannot create a temporary file in %s: %s", shown(folder).c_str(),
               std::strerror(error_number));
      }
      return false;
    }
    case StagingStep::Write:
      report_errno(name_, "error writing the staging file", error_number);
      return false;
    case StagingStep::Measure:
    case StagingStep::Read:
      break;
  }
  // An input that ended before its measured length has no error of its own.
  report_read_error(name_, "error reading input", error_number);
  return false;
}

bool Source::stage_unless_measured() {
  // Standard input may stand anywhere in a file, so its length says
  // nothing of what is left to read.
  if (!standard_input_ && measured_length() >= 0) {
    return true;
  }
  return stage(nullptr, 0);
}

bool recognise(const Source& source, Recognised& recognised) {
  recognised = Recognised{};
  std::FILE* const input = source.stream();
  recognised.first_count = std::fread(recognised.first, 1, SIGNATURE_LENGTH, input);
  if (std::ferror(input)) {
    report_errno(source.name(), "error reading input", errno);
    return false;
  }
  recognised.kind = classify_for_unpacking(recognised.first, recognised.first_count);
  recognised.guessed = classify_input(recognised.first, recognised.first_count) != recognised.kind;
  return true;
}

bool prepare_for_unpacking(const Source& source, Recognised& recognised) {
  std::FILE* const input = source.stream();
  recognised.source = prepare_recognised_input(input, recognised.kind, recognised.first,
                                               recognised.first_count, recognised.game_header);
  if (std::ferror(input)) {
    report_errno(source.name(), "error reading input", errno);
    return false;
  }
  return true;
}
