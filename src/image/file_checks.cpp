/*
 * Reads files piece by piece for a checksum or whole up to a limit, and works on paths as text and
 * part by part on disk. A read or an examination that fails returns false with its reason in
 * errno, so a caller must take errno before another call changes it. Nothing is kept between
 * calls.
 */
#include "image/file_checks.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "convert/image_packing.h"  // crc32_of
#include "fs/files.h"
#include "fs/folders.h"
#include "fs/positional_read.h"

namespace {

// The piece of a file read at a time for its CRC-32.
constexpr std::size_t CHECK_PIECE = 256 * 1024;

}  // namespace

bool crc_of(std::FILE* file, std::uint64_t length, std::uint32_t& crc,
            void (*read)(std::uint64_t)) {
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[CHECK_PIECE]);
  if (!piece) {
    errno = ENOMEM;
    return false;
  }
  std::uint32_t value = 0;
  for (std::uint64_t offset = 0; offset < length;) {
    const std::uint64_t left = length - offset;
    const std::size_t want = left < CHECK_PIECE ? static_cast<std::size_t>(left) : CHECK_PIECE;
    const std::int64_t got = read_at(file, offset, piece.get(), want);
    if (got < 0) {
      return false;
    }
    // Clearing errno keeps a stale value from passing for the reason when the file ends before
    // length.
    if (static_cast<std::size_t>(got) < want) {
      errno = 0;
      return false;
    }
    value = crc32_of(value, piece.get(), want);
    offset += want;
    if (read != nullptr) {
      read(offset);
    }
  }
  crc = value;
  return true;
}

bool read_small_file(const std::string& path, std::string& text, std::size_t most,
                     bool* not_plain) {
  const OwnedFile file = open_plain_file(path, not_plain);
  if (!file) {
    return false;
  }
  text.clear();
  char buffer[4096];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    text.append(buffer, got);
    // Tested after the append, so text may hold up to one buffer more than most when the file is
    // refused.
    if (text.size() > most) {
      errno = EFBIG;
      return false;
    }
    // A short count is the end or an error, which only ferror tells apart.
    if (got < sizeof buffer) {
      return !std::ferror(file.get());
    }
  }
}

std::string trimmed(const std::string& folder) {
  std::string name = folder;
  // Stopping at one character keeps the root "/" from becoming empty.
  while (name.size() > 1 && std::strchr(path_separators(), name.back()) != nullptr) {
    name.pop_back();
  }
  return name;
}

std::string parent_prefix(const std::string& folder) {
  // "a/parts" gives "a/", but "a/parts/" gives itself, so ending separators must be trimmed first.
  const std::size_t last = folder.find_last_of(path_separators());
  return last == std::string::npos ? std::string() : folder.substr(0, last + 1);
}

bool passes_no_link(const std::string& parent, const std::string& name, bool& clean) {
  clean = true;
  std::size_t end = 0;
  do {
    // For "a/b" the first round examines "a" and the last, with end at npos, the whole name.
    end = name.find('/', end + 1);
    PathFacts at;
    // A name reached through something that is not a folder holds no link.
    if (!path_facts(parent + name.substr(0, end), at) && errno != ENOTDIR) {
      return false;
    }
    if (at.link()) {
      clean = false;
      return true;
    }
  } while (end != std::string::npos);
  return true;
}
