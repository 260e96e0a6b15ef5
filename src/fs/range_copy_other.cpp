// Systems without a copy between files: the bytes pass through a buffer.
#include "fs/range_copy.h"
#include "fs/range_copy_shared.h"

bool copy_range(std::FILE* from, std::uint64_t from_offset, std::FILE* to, std::uint64_t count) {
  return copy_range_through_buffer(from, from_offset, to, count);
}
