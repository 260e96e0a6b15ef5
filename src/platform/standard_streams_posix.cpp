// POSIX: a closed standard descriptor (started with <&-, >&- or 2>&-) is the
// lowest free number, which the next open would take.
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/status_report.h"

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

bool report_failure() {
  std::fprintf(stderr, "%s%s: cannot be opened in place of a closed standard stream: %s\n",
               MESSAGE_PREFIX, NULL_DEVICE, std::strerror(errno));
  return false;
}

}  // namespace

bool open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower numbers are open by now, so this one is the lowest free.
    const int null_device = open(NULL_DEVICE, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_device < 0) {
      return report_failure();
    }
    if (null_device != fd) {
      const bool moved = dup2(null_device, fd) == fd;
      const int error_number = errno;
      close(null_device);
      if (!moved) {
        errno = error_number;
        return report_failure();
      }
    }
  }
  return true;
}
