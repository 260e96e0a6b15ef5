// The part of OutputFile that is the same on every system: when an output
// is committed, kept or thrown away. Creating, moving and removing files is
// left to each system's file (files_posix.cpp, files_win32.cpp).
#include <cerrno>
#include <cstdio>
#include <cstring>  // strerror

#include "platform/files.h"

OutputFile::~OutputFile() {
  abandon(false);
}

void OutputFile::reset() {
  active_ = false;
  stream_ = nullptr;
  final_path_.clear();
  temporary_path_.clear();
  removable_.clear();
  anonymous_ = false;
  in_place_ = false;
  created_in_place_ = false;
  held_ = false;
  replaces_existing_ = false;
}

bool OutputFile::open_held_in_place(const std::string& path) {
  // The file is opened for writing, and so emptied, only once the whole
  // result is at hand: until then it stays exactly as it was.
  std::FILE* held = open_staging_file();
  if (held == nullptr) {
    return open_in_place(path, "");  // as opening the name would, then
  }
  active_ = true;
  stream_ = held;
  held_ = true;
  final_path_ = path;
  replaces_existing_ = true;
  return true;
}

bool OutputFile::copy_held_into_place() {
  std::FILE* const held = stream_;
  stream_ = nullptr;
  held_ = false;
  const std::string path = final_path_;
  if (!open_in_place(path, "")) {
    const int error_number = errno;
    std::fclose(held);
    errno = error_number;
    return false;
  }
  // From here on the file holds part of the new result, not the old one.
  replaces_existing_ = false;
  bool ok = seek_stream(held, 0, SEEK_SET);
  unsigned char block[64 * 1024];
  while (ok) {
    const std::size_t got = std::fread(block, 1, sizeof block, held);
    ok = !std::ferror(held) && std::fwrite(block, 1, got, stream_) == got;
    if (got < sizeof block) {
      break;
    }
  }
  int error_number = errno;
  std::fclose(held);
  ok = ok && std::fflush(stream_) == 0 && !std::ferror(stream_);
  if (!ok) {
    error_number = errno;
  }
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (ok && !closed) {
    error_number = errno;
  }
  errno = error_number;
  return ok && closed;
}

bool OutputFile::refuse(int error_number) {
  refusal_ = std::strerror(error_number);
  return false;
}

bool OutputFile::commit() {
  if (!active_ || stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    if (errno == 0) {
      errno = EIO;
    }
    return false;
  }
  if (!(held_ ? copy_held_into_place() : move_into_place())) {
    return false;
  }
  reset();
  return true;
}

bool OutputFile::abandon(bool keep_partial) {
  if (!active_) {
    return true;
  }
  const bool keep = keep_partial && !replaces_existing_;
  const bool in_place = in_place_;
  bool kept = false;
  int error_number = 0;
  if (keep && stream_ != nullptr) {
    std::fflush(stream_);  // whatever still fits; the failure was reported already
    kept = move_into_place();
    error_number = errno;
  } else if (keep) {
    kept = rename_temporary();
    error_number = errno;
  }
  if (!kept) {
    if (stream_ != nullptr) {
      std::fclose(stream_);  // a file without a name vanishes with it
    }
    if (!temporary_path_.empty()) {
      remove_path(temporary_path_);
    }
    if (created_in_place_ && !keep) {
      remove_path(final_path_);
    }
  }
  reset();
  if (keep && !kept && !in_place) {
    errno = error_number;
    return false;
  }
  return true;
}
