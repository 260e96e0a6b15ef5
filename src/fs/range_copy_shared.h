// The buffered copy that every system's copy_range falls back on.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "fs/positional_read.h"

/// copy_range through a buffer of the tool's own: read where the bytes lie,
/// written to @p to's stream.
inline bool copy_range_through_buffer(std::FILE* from, std::uint64_t from_offset, std::FILE* to,
                                      std::uint64_t count) {
  constexpr std::size_t PIECE = 256 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[PIECE]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  while (count > 0) {
    const std::size_t want = count < PIECE ? static_cast<std::size_t>(count) : PIECE;
    const std::int64_t got = read_at(from, from_offset, buffer.get(), want);
    if (got < 0) {
      return false;
    }
    if (static_cast<std::size_t>(got) < want) {
      errno = 0;
      return false;
    }
    if (std::fwrite(buffer.get(), 1, want, to) != want) {
      return false;
    }
    from_offset += want;
    count -= want;
  }
  return true;
}
