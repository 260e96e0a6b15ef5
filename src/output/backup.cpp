// The part of keeping an earlier file that every system shares: telling
// whether the new result differs from it at all.
#include "output/backup.h"

#include <cstring>
#include <vector>

#include "fs/files.h"
#include "fs/owned_file.h"

namespace {

// Block size for comparing.
constexpr std::size_t COMPARE_BLOCK_SIZE = 64 * 1024;

// Reads up to @p size bytes, across short reads; fewer only at the end or
// on an error.
std::size_t read_block(std::FILE* stream, unsigned char* block, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const std::size_t more = std::fread(block + got, 1, size - got, stream);
    if (more == 0) {
      break;
    }
    got += more;
  }
  return got;
}

bool same_bytes(std::FILE* earlier, std::FILE* result) {
  if (!seek_stream(result, 0, SEEK_SET)) {
    return false;
  }
  std::vector<unsigned char> earlier_block(COMPARE_BLOCK_SIZE);
  std::vector<unsigned char> result_block(COMPARE_BLOCK_SIZE);
  for (;;) {
    const std::size_t from_earlier = read_block(earlier, earlier_block.data(), COMPARE_BLOCK_SIZE);
    const std::size_t from_result = read_block(result, result_block.data(), COMPARE_BLOCK_SIZE);
    if (std::ferror(earlier) || std::ferror(result) || from_earlier != from_result ||
        std::memcmp(earlier_block.data(), result_block.data(), from_earlier) != 0) {
      return false;
    }
    if (from_earlier < COMPARE_BLOCK_SIZE) {
      return true;  // both ended at the same byte
    }
  }
}

}  // namespace

EarlierFile compare_earlier_file(const std::string& path, std::FILE* result) {
  if (!backup_candidate(path)) {
    return EARLIER_NONE;
  }
  if (std::fflush(result) != 0 || std::ferror(result)) {
    return EARLIER_UNKNOWN;
  }
  const OwnedFile earlier = open_input_file(path);
  const bool same = earlier && same_bytes(earlier.get(), result);
  // Everything written is out, so an error now is one of reading back;
  // the stream goes on at its end, as it was written.
  std::clearerr(result);
  seek_stream(result, 0, SEEK_END);
  return same ? EARLIER_SAME : EARLIER_DIFFERS;
}
