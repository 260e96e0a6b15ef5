// POSIX systems without streams over calls of our own whose descriptor
// fileno() can give: fdopen's streams, whose reads and writes the C library
// retries itself.
#include <unistd.h>  // close, pread

#include <cerrno>
#include <cstdio>

#include "fs/descriptor_stream_posix.h"
#include "fs/file_calls_posix.h"
#include "fs/files.h"

OwnedFile stream_over_descriptor(int descriptor, const char* mode) {
  OwnedFile stream(fdopen(descriptor, mode));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    errno = error_number;
  }
  return stream;
}

OwnedFile slice_over_descriptor(int descriptor, std::uint64_t offset, std::uint64_t length) {
  // A stream of fdopen's would share the descriptor's offset with every
  // other reader of the file: the piece is copied, read where it lies, into
  // a staging file of its own instead.
  OwnedFile copy = open_staging_file();
  int error_number = errno;
  unsigned char block[64 * 1024];
  for (std::uint64_t done = 0; copy && done < length;) {
    const std::uint64_t left = length - done;
    const std::size_t want = left < sizeof block ? static_cast<std::size_t>(left) : sizeof block;
    const ssize_t got =
        retrying([&] { return pread(descriptor, block, want, static_cast<off_t>(offset + done)); });
    if (got <= 0) {
      error_number = got == 0 ? EIO : errno;
      copy.reset();
    } else if (std::fwrite(block, 1, static_cast<std::size_t>(got), copy.get()) !=
               static_cast<std::size_t>(got)) {
      error_number = errno;
      copy.reset();
    } else {
      done += static_cast<std::uint64_t>(got);
    }
  }
  if (copy && (std::fflush(copy.get()) != 0 || !seek_stream(copy.get(), 0, SEEK_SET))) {
    error_number = errno;
    copy.reset();
  }
  close(descriptor);
  errno = error_number;
  return copy;
}
