// POSIX: a closed standard descriptor (started with <&-, >&- or 2>&-) is the
// lowest free number, which the next open would take.
#include "process/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>  // fstat
#include <unistd.h>

#include <cerrno>

#include "fs/file_identity_posix.h"

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

StandardStreamsResult failure(int error_number) {
  StandardStreamsResult result;
  result.ok = false;
  result.device = NULL_DEVICE;
  result.error_number = error_number;
  return result;
}

}  // namespace

StandardStreamsResult open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower numbers are open by now, so this one is the lowest free.
    const int null_device = open(NULL_DEVICE, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_device < 0) {
      return failure(errno);
    }
    if (null_device != fd) {
      const bool moved = dup2(null_device, fd) == fd;
      const int error_number = errno;
      close(null_device);
      if (!moved) {
        return failure(error_number);
      }
    }
  }
  return StandardStreamsResult{};
}

bool is_standard_stream(const FileIdentity& file, unsigned which) {
  static const struct Streams {
    FileIdentity identity[3];
  } streams = [] {
    Streams found;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      struct stat status;
      if (fstat(fd, &status) == 0) {
        found.identity[fd] = identity_from(status);
      }
    }
    return found;
  }();
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if ((which & (1u << fd)) != 0 && same_file(streams.identity[fd], file)) {
      return true;
    }
  }
  return false;
}
