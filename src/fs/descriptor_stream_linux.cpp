// Linux with glibc: the tool's file streams are the C library's buffering
// over calls of our own (fopencookie), so that what reaches the system is
// exactly what this file asks for: EINTR and short counts are handled here,
// and a fault injected at read(2), write(2), lseek(2) or close(2) reaches
// the shipped program, which the C library's internal calls would hide.
//
// The descriptor travels with the stream: it is the stream's cookie, and it
// stands in the stream's own descriptor field too, so that fileno() gives it
// as for any other stream and no table of streams is needed.
#include <unistd.h>  // close, lseek, pread, read, write

#include <cerrno>
#include <cstdint>  // intptr_t
#include <cstdio>   // fopencookie, setvbuf
#include <new>
#include <string>

#include "fs/descriptor_stream_posix.h"

namespace {

// Room for the library's buffer of each stream: large enough that a chunk
// of the pipes costs one call, not several.
constexpr std::size_t STREAM_BUFFER_SIZE = 64 * 1024;

void* cookie_of(int descriptor) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor));
}

int descriptor_of(void* cookie) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
}

ssize_t read_some(void* cookie, char* buffer, std::size_t size) {
  const int descriptor = descriptor_of(cookie);
  for (;;) {
    const ssize_t got = read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR) {
      return got;
    }
  }
}

// Writes all of @p size bytes or fails: the library takes anything less for
// an error, so a short count goes on here where it stopped. A failure
// returns how much was written (errno set), never a negative count, which
// the library's buffer arithmetic cannot take.
ssize_t write_all(void* cookie, const char* buffer, std::size_t size) {
  const int descriptor = descriptor_of(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(descriptor, buffer + done, size - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      if (wrote == 0) {
        errno = EIO;  // no progress, and no reason given
      }
      return static_cast<ssize_t>(done);
    }
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<ssize_t>(size);
}

int seek_to(void* cookie, off64_t* offset, int whence) {
  const off64_t at = lseek(descriptor_of(cookie), *offset, whence);
  if (at < 0) {
    return -1;
  }
  *offset = at;
  return 0;
}

int close_file(void* cookie) {
  // On Linux a close cut short by a signal has closed the descriptor all the
  // same; trying again could close one that another open just took.
  return close(descriptor_of(cookie)) == 0 || errno == EINTR ? 0 : -1;
}

// A piece of a file read where it lies: the cookie of a slice's stream.
struct Slice {
  int descriptor;
  off64_t start;     // the piece's first byte in the file
  off64_t length;    // its bytes
  off64_t position;  // the stream's, from start
};

ssize_t read_slice(void* cookie, char* buffer, std::size_t size) {
  Slice& slice = *static_cast<Slice*>(cookie);
  if (slice.position >= slice.length) {
    return 0;
  }
  const auto left = static_cast<std::uint64_t>(slice.length - slice.position);
  const std::size_t want = left < size ? static_cast<std::size_t>(left) : size;
  for (;;) {
    const ssize_t got = pread(slice.descriptor, buffer, want, slice.start + slice.position);
    if (got >= 0) {
      slice.position += got;
      return got;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

ssize_t write_nothing(void*, const char*, std::size_t) {
  errno = EBADF;
  return 0;
}

int seek_slice(void* cookie, off64_t* offset, int whence) {
  Slice& slice = *static_cast<Slice*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? slice.position : slice.length;
  if (*offset < -base) {
    errno = EINVAL;
    return -1;
  }
  slice.position = base + *offset;
  *offset = slice.position;
  return 0;
}

int close_slice(void* cookie) {
  Slice* const slice = static_cast<Slice*>(cookie);
  const int closed = close_file(cookie_of(slice->descriptor));
  delete slice;
  return closed;
}

// The library's buffer for @p stream, and @p descriptor in its descriptor
// field. The library marks a stream over calls of its caller with a field
// of -2, "open, but no file"; it reads that field on such a stream for
// fileno() alone, and makes every call through the functions given.
void finish_stream(std::FILE* stream, int descriptor) {
  stream->_fileno = descriptor;
  setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER_SIZE);
}

}  // namespace

OwnedFile slice_over_descriptor(int descriptor, std::uint64_t offset, std::uint64_t length) {
  Slice* const slice = new (std::nothrow)
      Slice{descriptor, static_cast<off64_t>(offset), static_cast<off64_t>(length), 0};
  if (slice == nullptr) {
    close(descriptor);
    errno = ENOMEM;
    return OwnedFile();
  }
  const cookie_io_functions_t calls = {read_slice, write_nothing, seek_slice, close_slice};
  OwnedFile stream(fopencookie(slice, "r", calls));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    delete slice;
    errno = error_number;
    return stream;
  }
  finish_stream(stream.get(), descriptor);
  return stream;
}

OwnedFile stream_over_descriptor(int descriptor, const char* mode) {
  const cookie_io_functions_t calls = {read_some, write_all, seek_to, close_file};
  // The library's mode letters without "b", which it has no use for.
  std::string plain_mode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 'b') {
      plain_mode += *c;
    }
  }
  OwnedFile stream(fopencookie(cookie_of(descriptor), plain_mode.c_str(), calls));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    errno = error_number;
    return stream;
  }
  finish_stream(stream.get(), descriptor);
  return stream;
}
