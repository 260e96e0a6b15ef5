// POSIX backups: a copy under a temporary name beside the backup's name,
// renamed over it once it is whole.
#include "platform/backup.h"

#include <sys/stat.h>  // stat, fstat, fchmod
#include <unistd.h>    // close, unlink, STDIN_FILENO
#include <cerrno>
#include <cstdio>   // rename
#include <cstdlib>  // mkstemp
#include <vector>

#include "platform/owned_file.h"
#include "platform/signals_held_posix.h"

namespace {

// Block size for copying.
constexpr std::size_t COPY_BLOCK_SIZE = 64 * 1024;
// Permission bits proper, as the replaced output keeps them.
constexpr mode_t PERMISSION_BITS = 0777;

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool copy_all(std::FILE* from, std::FILE* to) {
  std::vector<unsigned char> block(COPY_BLOCK_SIZE);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), from);
    if (std::ferror(from)) {
      return false;
    }
    if (got == 0) {
      return std::fflush(to) == 0 && !std::ferror(to);
    }
    if (std::fwrite(block.data(), 1, got, to) != got) {
      return false;
    }
  }
}

}  // namespace

bool backup_candidate(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream_status;
    if (fstat(descriptor, &stream_status) == 0 && stream_status.st_dev == status.st_dev &&
        stream_status.st_ino == status.st_ino) {
      return false;  // written through, never replaced: nothing is lost
    }
  }
  return true;
}

bool keep_backup(const std::string& path, const std::string& backup_path) {
  // A copy rather than a second link: an output written into its file in
  // place (one with several names, or in a folder without room for a
  // temporary file) would change a linked backup along with it. An
  // interruption waits for the copy, so that no half-made file is left.
  SignalsHeld held(TERMINATION_SIGNALS);
  const OwnedFile earlier = open_owned_file(path.c_str(), "rb");
  struct stat status;
  if (!earlier || fstat(fileno(earlier.get()), &status) != 0) {
    return false;
  }
  std::string temporary = directory_of(backup_path) + ".tavrelo-XXXXXX";
  const int descriptor = mkstemp(&temporary[0]);
  if (descriptor < 0) {
    return false;
  }
  fchmod(descriptor, status.st_mode & PERMISSION_BITS);
  OwnedFile copy(fdopen(descriptor, "wb"));
  if (!copy) {
    const int error_number = errno;
    close(descriptor);
    unlink(temporary.c_str());
    errno = error_number;
    return false;
  }
  const bool copied = copy_all(earlier.get(), copy.get());
  int error_number = errno;
  const bool closed = close_owned_file(copy);
  if (copied && !closed) {
    error_number = errno;
  }
  if (copied && closed && std::rename(temporary.c_str(), backup_path.c_str()) == 0) {
    return true;
  }
  if (copied && closed) {
    error_number = errno;
  }
  unlink(temporary.c_str());
  errno = error_number;
  return false;
}
