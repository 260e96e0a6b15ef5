// POSIX systems without streams over calls of our own whose descriptor
// fileno() can give: fdopen's streams, whose reads and writes the C library
// retries itself.
#include <unistd.h>  // close

#include <cerrno>

#include "fs/descriptor_stream_posix.h"

OwnedFile stream_over_descriptor(int descriptor, const char* mode) {
  OwnedFile stream(fdopen(descriptor, mode));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    errno = error_number;
  }
  return stream;
}
