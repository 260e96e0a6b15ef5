// Linux: the tool's file streams are the C library's buffering over calls of
// our own (fopencookie), so that what reaches the system is exactly what
// this file asks for: EINTR and short counts are handled here, and a fault
// injected at read(2), write(2), lseek(2) or close(2) reaches the shipped
// program, which the C library's internal calls would hide.
#include <unistd.h>  // close, lseek, read, write

#include <cerrno>
#include <cstdio>  // fopencookie, setvbuf
#include <string>
#include <vector>

#include "fs/descriptor_stream_posix.h"

namespace {

// Room for the library's buffer of each stream: large enough that a chunk
// of the pipes costs one call, not several.
constexpr std::size_t STREAM_BUFFER_SIZE = 64 * 1024;

struct Cookie {
  int descriptor = -1;          ///< the file, owned
  std::FILE* stream = nullptr;  ///< the stream over it, for descriptor_of_stream
};

// The streams made here and not yet closed; a run has a handful at most.
std::vector<Cookie*>& open_cookies() {
  static std::vector<Cookie*> cookies;
  return cookies;
}

ssize_t read_some(void* cookie, char* buffer, std::size_t size) {
  const int descriptor = static_cast<Cookie*>(cookie)->descriptor;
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
  const int descriptor = static_cast<Cookie*>(cookie)->descriptor;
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
  const off64_t at = lseek(static_cast<Cookie*>(cookie)->descriptor, *offset, whence);
  if (at < 0) {
    return -1;
  }
  *offset = at;
  return 0;
}

int close_file(void* cookie) {
  auto* const own = static_cast<Cookie*>(cookie);
  auto& cookies = open_cookies();
  for (auto it = cookies.begin(); it != cookies.end(); ++it) {
    if (*it == own) {
      cookies.erase(it);
      break;
    }
  }
  const int closed = close(own->descriptor);
  // On Linux a close cut short by a signal has closed the descriptor all the
  // same; trying again could close one that another open just took.
  const bool ok = closed == 0 || errno == EINTR;
  delete own;
  return ok ? 0 : -1;
}

}  // namespace

OwnedFile stream_over_descriptor(int descriptor, const char* mode) {
  auto* const cookie = new Cookie;
  cookie->descriptor = descriptor;
  const cookie_io_functions_t calls = {read_some, write_all, seek_to, close_file};
  // The library's mode letters without "b", which it has no use for.
  const std::string plain_mode = [mode] {
    std::string letters;
    for (const char* c = mode; *c != '\0'; ++c) {
      if (*c != 'b') {
        letters += *c;
      }
    }
    return letters;
  }();
  OwnedFile stream(fopencookie(cookie, plain_mode.c_str(), calls));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    delete cookie;
    errno = error_number;
    return stream;
  }
  setvbuf(stream.get(), nullptr, _IOFBF, STREAM_BUFFER_SIZE);
  cookie->stream = stream.get();
  open_cookies().push_back(cookie);
  return stream;
}

int descriptor_of_stream(std::FILE* stream) {
  for (const Cookie* cookie : open_cookies()) {
    if (cookie->stream == stream) {
      return cookie->descriptor;
    }
  }
  return fileno(stream);
}
