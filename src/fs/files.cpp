// What every system's file layer shares.
#include "fs/files.h"

#include <atomic>
#include <cerrno>

#include "fs/folders.h"
#include "fs/fresh_names.h"

namespace {

// Block size for copying between files.
constexpr std::size_t COPY_BLOCK_SIZE = 64 * 1024;

}  // namespace

// A count of 0 copies nothing and ends as Done.
CopyResult copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count,
                      void (*progress)(std::uint64_t bytes_read)) {
  CopyResult result;
  const bool to_end = count == COPY_TO_END;
  unsigned char block[COPY_BLOCK_SIZE];
  for (std::int64_t left = count; to_end || left > 0;) {
    // A count of 100000 asks for 65536 bytes, then for the 34464 left.
    const std::size_t want = !to_end && left < static_cast<std::int64_t>(sizeof block)
                                 ? static_cast<std::size_t>(left)
                                 : sizeof block;
    const std::size_t got = std::fread(block, 1, want, from);
    const bool read_failed = std::ferror(from) != 0;
    // Saved before the write below, which may change errno.
    const int read_error = read_failed ? errno : 0;
    if (std::fwrite(block, 1, got, to) != got || std::ferror(to)) {
      result.end = CopyEnd::WriteFailed;
      result.error_number = errno;
      return result;
    }
    result.copied += got;
    if (progress != nullptr) {
      progress(result.copied);
    }
    // fread comes up short only at the end or on an error, so a source of exactly 65536 bytes
    // copied to its end takes a second read, which gives 0.
    if (got < want) {
      if (to_end && !read_failed) {
        break;  // the end that was asked for
      }
      result.end = CopyEnd::ReadFailed;
      result.error_number = read_error;
      return result;
    }
    left -= static_cast<std::int64_t>(got);
  }
  return result;
}

bool copy_to_end(std::FILE* from, std::FILE* to) {
  const CopyResult result = copy_bytes(from, to, COPY_TO_END);
  if (result.end != CopyEnd::Done) {
    // A failure recorded without an error number still gives the caller a nonzero errno.
    errno = result.error_number != 0 ? result.error_number : EIO;
    return false;
  }
  return true;
}

OwnedFile open_plain_file(const std::string& path, bool* not_plain) {
  bool refused = false;
  OwnedFile file = open_if_plain(path, refused);
  if (not_plain != nullptr) {
    *not_plain = refused;
  }
  // Set last, so that a refused link (ELOOP from the open) and a refused device or folder report
  // alike.
  if (refused) {
    errno = EINVAL;
  }
  return file;
}

std::string fresh_link_name() {
  // The process's id is asked once a run; the counter keeps names apart
  // within it, whichever thread asks.
  static const std::string process = std::to_string(current_process_id());
  // Atomic, so that threads never share a number: the third call in process 4210 gives
  // ".tavrelo-4210-3".
  static std::atomic<unsigned long> counter{0};
  return ".tavrelo-" + process + "-" + std::to_string(++counter);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // Two unknown identities both hold 0:0 and would match without the known checks.
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

std::string file_key(const std::string& path) {
  const FileIdentity file = identity_of_path(path);
  if (file.known) {
    return "file " + std::to_string(file.volume) + ":" + std::to_string(file.index);
  }
  // For a missing "out/a.txt" whose folder is 5:77 the key is "in 5:77 a.txt", as it is for
  // "./out/a.txt". Once the file exists its key takes the "file" form, so keys made before and
  // after its creation differ.
  const std::string folder = directory_of(path);
  const FileIdentity parent = identity_of_path(folder.empty() ? "." : folder);
  const std::string name = path.substr(folder.size());
  if (!parent.known) {
    // With no folder to go by, two spellings of one path get different keys.
    return "name " + path;
  }
  return "in " + std::to_string(parent.volume) + ":" + std::to_string(parent.index) + " " + name;
}

FileIdentity identity_of_path(const std::string& path) {
  FileIdentity identity;
  examine_path(path, identity);
  return identity;
}
