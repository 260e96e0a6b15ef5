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
  replaces_existing_ = false;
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
  if (!move_into_place()) {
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
