#include "fs/positional_read.h"

#include <sys/stat.h>  // fstat
#include <unistd.h>    // lseek, pread

#include <cerrno>
#include <cstdio>  // fileno
#include <limits>

#include "fs/file_calls_posix.h"

std::int64_t positional_length(std::FILE* stream) {
  const int descriptor = fileno(stream);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    return -1;
  }
  if (S_ISREG(status.st_mode)) {
    return status.st_size > 0 ? static_cast<std::int64_t>(status.st_size) : -1;
  }
  if (!S_ISBLK(status.st_mode)) {
    return -1;
  }
  // A block device tells its length only to a seek to its end; the
  // position is put back, though nothing reads from it.
  const off_t here = lseek(descriptor, 0, SEEK_CUR);
  const off_t end = here < 0 ? -1 : lseek(descriptor, 0, SEEK_END);
  if (here >= 0) {
    lseek(descriptor, here, SEEK_SET);
  }
  return end > 0 ? static_cast<std::int64_t>(end) : -1;
}

std::int64_t read_at(std::FILE* stream, std::uint64_t offset, unsigned char* buffer,
                     std::size_t length) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) {
    errno = EBADF;
    return -1;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return 0;  // beyond any file's end
  }
  std::size_t got = 0;
  while (got < length) {
    const ssize_t read = retrying([&] {
      return pread(descriptor, buffer + got, length - got, static_cast<off_t>(offset + got));
    });
    if (read < 0) {
      return -1;
    }
    if (read == 0) {
      break;
    }
    got += static_cast<std::size_t>(read);
  }
  return static_cast<std::int64_t>(got);
}
