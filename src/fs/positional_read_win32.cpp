#include "fs/positional_read.h"

#include <windows.h>  // GetFileType, GetFileSizeEx, ReadFile

#include <io.h>  // _get_osfhandle
#include <cerrno>
#include <cstdio>  // _fileno

#include "fs/files_win32.h"

namespace {

HANDLE handle_of(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  return descriptor < 0 ? INVALID_HANDLE_VALUE
                        : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Most bytes asked of one ReadFile, whose count is 32 bits.
constexpr std::size_t LARGEST_READ = 1u << 30;

}  // namespace

std::int64_t positional_length(std::FILE* stream) {
  // Only a file on disk has a length to read at; a volume or a device is
  // read front to back, as a pipe is.
  const HANDLE file = handle_of(stream);
  LARGE_INTEGER size;
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file, &size) || size.QuadPart <= 0) {
    return -1;
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t read_at(std::FILE* stream, std::uint64_t offset, unsigned char* buffer,
                     std::size_t length) {
  const HANDLE file = handle_of(stream);
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  std::size_t got = 0;
  while (got < length) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t want = length - got < LARGEST_READ ? length - got : LARGEST_READ;
    DWORD read = 0;
    if (!ReadFile(file, buffer + got, static_cast<DWORD>(want), &read, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      set_errno_from_last_error();
      return -1;
    }
    if (read == 0) {
      break;
    }
    got += read;
  }
  return static_cast<std::int64_t>(got);
}
