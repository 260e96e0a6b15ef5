// Linux: copy_file_range, so that the file system copies (or shares) the
// bytes itself; where it cannot between these two files (another file
// system, a kernel without it) the bytes go through a buffer.
#include <unistd.h>  // copy_file_range, fileno

#include <cerrno>
#include <limits>

#include "fs/file_calls_posix.h"
#include "fs/files.h"
#include "fs/range_copy.h"
#include "fs/range_copy_shared.h"

bool copy_range(std::FILE* from, std::uint64_t from_offset, std::FILE* to, std::uint64_t count) {
  // What the stream holds goes first, and the copy begins where it ends.
  if (std::fflush(to) != 0) {
    return false;
  }
  const int in = fileno(from);
  const int out = fileno(to);
  const std::int64_t start = tell_stream(to);
  constexpr std::uint64_t MOST = std::uint64_t{1} << 30;
  if (in < 0 || out < 0 || start < 0 ||
      from_offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - count) {
    return copy_range_through_buffer(from, from_offset, to, count);
  }
  auto in_offset = static_cast<off_t>(from_offset);
  auto out_offset = static_cast<off_t>(start);
  std::uint64_t left = count;
  while (left > 0) {
    const std::size_t want = left < MOST ? static_cast<std::size_t>(left) : MOST;
    const ssize_t copied =
        retrying([&] { return copy_file_range(in, &in_offset, out, &out_offset, want, 0); });
    if (copied < 0) {
      if (left == count && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                            errno == EINVAL || errno == EBADF)) {
        return copy_range_through_buffer(from, from_offset, to, count);
      }
      return false;
    }
    if (copied == 0) {
      errno = 0;  // the source ended first
      return false;
    }
    left -= static_cast<std::uint64_t>(copied);
  }
  // The stream takes up again after what the system wrote.
  return seek_stream(to, static_cast<std::int64_t>(out_offset), SEEK_SET);
}
