// What every system's file layer shares.
#include "fs/files.h"

namespace {

// Block size for copying between files.
constexpr std::size_t COPY_BLOCK_SIZE = 64 * 1024;

}  // namespace

bool copy_to_end(std::FILE* from, std::FILE* to) {
  unsigned char block[COPY_BLOCK_SIZE];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, from);
    if (std::ferror(from) || std::fwrite(block, 1, got, to) != got) {
      return false;
    }
    if (got < sizeof block) {
      return true;  // the end of the file
    }
  }
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

FileIdentity identity_of_path(const std::string& path) {
  FileIdentity identity;
  examine_path(path, identity);
  return identity;
}
