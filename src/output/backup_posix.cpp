// POSIX backups: the earlier file under a second name, linked in beside the
// backup's name and renamed over it; a copy where the file system has no
// second names.
#include "output/backup.h"

#include <fcntl.h>     // AT_FDCWD, AT_SYMLINK_FOLLOW
#include <sys/stat.h>  // stat, fstat, fchmod
#include <unistd.h>    // access, close, linkat, unlink, STDIN_FILENO
#include <cerrno>
#include <cstdio>   // rename
#include <cstdlib>  // mkstemp

#include "fs/anonymous_file_posix.h"
#include "fs/file_calls_posix.h"
#include "fs/files.h"
#include "fs/owned_file.h"
#include "process/signals_held_posix.h"

namespace {

// Permission bits proper, as the replaced output keeps them.
constexpr mode_t PERMISSION_BITS = 0777;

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

namespace {

// How often a fresh name is tried for the link.
constexpr int NAME_ATTEMPTS = 100;

// Gives the file that @p from names (links followed: a path, or a
// descriptor's name under /proc) the name @p backup_path, replacing an older
// file there in one step: linked in under a fresh name beside it, then
// renamed over it. The fresh name is the one a killed run may leave, as for
// an output.
bool link_over(const std::string& from, const std::string& backup_path) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string name = directory_of(backup_path) + fresh_link_name();
    if (retrying([&] {
          return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        }) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    if (retrying([&] { return rename(name.c_str(), backup_path.c_str()); }) == 0) {
      return true;
    }
    const int error_number = errno;
    unlink(name.c_str());
    errno = error_number;
    return false;
  }
  errno = EEXIST;
  return false;
}

// Whether a failed link says only that the file system gives no file a
// second name, so that a copy can stand in.
bool no_second_names(int error_number) {
  return error_number == EXDEV || error_number == EPERM || error_number == EMLINK ||
         error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// The copy for a file system without second names: a file without a name
// where the system has them (linked in only once whole), else a named one.
bool copy_over(const std::string& path, const std::string& backup_path) {
  const OwnedFile earlier = open_owned_file(path.c_str(), "rb");
  struct stat status;
  if (!earlier || fstat(fileno(earlier.get()), &status) != 0) {
    return false;
  }
  const int folder = open_folder(directory_of(backup_path));
  int descriptor = folder < 0 ? -1 : open_anonymous_file(folder);
  if (folder >= 0) {
    close(folder);
  }
  std::string temporary;
  if (descriptor < 0 || access(descriptor_link(descriptor).c_str(), F_OK) != 0) {
    if (descriptor >= 0) {
      close(descriptor);
    }
    temporary = directory_of(backup_path) + ".tavrelo-XXXXXX";
    descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0) {
      return false;
    }
  }
  fchmod(descriptor, status.st_mode & PERMISSION_BITS);
  OwnedFile copy(fdopen(descriptor, "wb"));
  if (!copy) {
    const int error_number = errno;
    close(descriptor);
    if (!temporary.empty()) {
      unlink(temporary.c_str());
    }
    errno = error_number;
    return false;
  }
  bool done = copy_to_end(earlier.get(), copy.get()) && std::fflush(copy.get()) == 0 &&
              !std::ferror(copy.get());
  if (done && temporary.empty()) {
    done = link_over(descriptor_link(fileno(copy.get())), backup_path);
  }
  int error_number = errno;
  const bool closed = close_owned_file(copy);
  if (done && !closed) {
    error_number = errno;
  }
  if (done && closed && !temporary.empty()) {
    done = retrying([&] { return rename(temporary.c_str(), backup_path.c_str()); }) == 0;
    error_number = errno;
  }
  if (!temporary.empty() && !(done && closed)) {
    unlink(temporary.c_str());
  }
  errno = error_number;
  return done && closed;
}

}  // namespace

bool keep_backup(const std::string& path, const std::string& backup_path) {
  // The earlier file itself under a second name: a result only ever takes
  // an output's name by a rename, never by writing into the file, so the
  // backup keeps the earlier bytes and permission bits exactly. An
  // interruption waits until the backup is in place.
  SignalsHeld held(TERMINATION_SIGNALS);
  if (link_over(path, backup_path)) {
    return true;
  }
  if (!no_second_names(errno)) {
    return false;
  }
  return copy_over(path, backup_path);
}
