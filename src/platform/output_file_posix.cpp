// POSIX outputs: a temporary file beside the final name (without a name
// where the system has such files), linked in and renamed over the name at
// commit; links at the name followed to the file they lead to.
#include "platform/output_file.h"

#include <fcntl.h>     // open, AT_FDCWD, AT_SYMLINK_FOLLOW
#include <sys/stat.h>  // stat, lstat, fstat, fchmod, umask
#include <unistd.h>    // access, close, fchown, getpid, linkat, readlink, unlink
#include <cerrno>
#include <cstdio>   // rename
#include <cstdlib>  // mkstemp

#include "platform/anonymous_file_posix.h"
#include "platform/file_identity_posix.h"
#include "platform/signals_held_posix.h"

namespace {

// How many links a name may pass through before it counts as a loop, as
// the system counts them.
constexpr int MAX_LINKS_FOLLOWED = 40;
// How often a fresh name is tried for linking in an anonymous file.
constexpr int NAME_ATTEMPTS = 100;
// Permission bits proper: a replaced file keeps these, never set-user-ID and
// the like, which writing to the file in place would have cleared too.
constexpr mode_t PERMISSION_BITS = 0777;

// The directory part of @p path with its trailing separator, or "" for a
// name in the current directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permissions a file created by fopen would get.
mode_t default_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// @p path with every link on the way to the file it names followed, so that
// a temporary file can be made beside that file. The last name need not
// exist: a link that leads nowhere gives the name it leads to. False with
// errno set for a loop.
bool follow_links(const std::string& path, std::string& followed) {
  followed = path;
  for (int hops = 0; hops < MAX_LINKS_FOLLOWED; ++hops) {
    struct stat status;
    if (lstat(followed.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return true;
    }
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1,
                       '\0');
    const ssize_t length = readlink(followed.c_str(), &target[0], target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
      return true;  // changed under our feet: what opening it gives will tell
    }
    target.resize(static_cast<std::size_t>(length));
    followed = target[0] == '/' ? target : directory_of(followed) + target;
  }
  errno = ELOOP;
  return false;
}

// Whether @p status is the file behind one of the tool's standard streams,
// which must be written through the name, never replaced under them.
bool is_standard_stream(const struct stat& status) {
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream_status;
    if (fstat(descriptor, &stream_status) == 0 && stream_status.st_dev == status.st_dev &&
        stream_status.st_ino == status.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  if (path.empty()) {
    return refuse(ENOENT);
  }
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) {
    return refuse(errno);
  }
  if (exists) {
    if (same_file(identity_from(target), input)) {
      refusal_ = REFUSAL_IS_INPUT;
      return false;
    }
    if (S_ISDIR(target.st_mode)) {
      return refuse(EISDIR);
    }
    if (!S_ISREG(target.st_mode)) {
      return open_in_place(path, false);
    }
    if (target.st_nlink > 1 || is_standard_stream(target)) {
      return open_held_in_place(path);
    }
    if (access(path.c_str(), W_OK) != 0) {
      return refuse(errno);
    }
  }

  std::string final_path;
  if (!follow_links(path, final_path)) {
    return refuse(errno);
  }
  if (exists) {
    // A link that does not lead to a name of its own (the system's links to
    // open descriptors, /proc/self/fd/N) cannot be replaced beside its file.
    struct stat followed;
    if (lstat(final_path.c_str(), &followed) != 0 || followed.st_dev != target.st_dev ||
        followed.st_ino != target.st_ino) {
      return open_held_in_place(path);
    }
  }

  const std::string folder = directory_of(final_path);
  std::string temporary;
  int descriptor = open_anonymous_file(folder);
  if (descriptor >= 0 && access(descriptor_link(descriptor).c_str(), F_OK) != 0) {
    close(descriptor);  // no name to link it in through at the end
    descriptor = -1;
  }
  if (descriptor < 0) {
    temporary = folder + ".tavrelo-XXXXXX";
    descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0) {
      // No temporary file beside it: write the name itself, as fopen would.
      if (exists) {
        return open_held_in_place(path);
      }
      return open_in_place(final_path, true);
    }
  }
  if (exists) {
    // Where the system lets us (as root, or for a group of ours) the
    // replaced file keeps its owner as well; otherwise it becomes ours.
    if ((target.st_uid != geteuid() || target.st_gid != getegid()) &&
        fchown(descriptor, target.st_uid, target.st_gid) != 0) {
      // Not allowed: the new file is ours, which is all a user could ask.
    }
  }
  fchmod(descriptor, exists ? (target.st_mode & PERMISSION_BITS) : default_file_mode());
  OwnedFile stream(fdopen(descriptor, "wb+"));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    if (!temporary.empty()) {
      unlink(temporary.c_str());
    }
    return refuse(error_number);
  }
  Beside beside;
  beside.temporary = temporary;
  beside.replaces_existing = exists;
  start(std::move(stream), final_path, beside);
  return true;
}

bool OutputFile::open_in_place(const std::string& path, bool creates) {
  // As any program that writes to the name opens it: write only, so that a
  // FIFO waits for its reader; a regular file is emptied.
  const int descriptor = ::open(
      path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (creates ? O_CREAT : 0), 0666);
  if (descriptor < 0) {
    return refuse(errno);
  }
  OwnedFile stream(fdopen(descriptor, "wb"));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    return refuse(error_number);
  }
  InPlace in_place;
  in_place.created = creates;
  start(std::move(stream), path, in_place);
  return true;
}

bool OutputFile::move_into_place(Beside& beside) {
  SignalsHeld held(TERMINATION_SIGNALS);
  if (beside.temporary.empty()) {
    // linkat cannot replace a name, so the file is linked in under a fresh
    // name first and renamed over the final one. AT_SYMLINK_FOLLOW through
    // /proc works for everyone; AT_EMPTY_PATH would need a capability.
    const std::string source = descriptor_link(fileno(stream_.get()));
    static unsigned long counter = 0;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && beside.temporary.empty(); ++attempt) {
      const std::string name = directory_of(final_path_) + ".tavrelo-" + std::to_string(getpid()) +
                               "-" + std::to_string(++counter);
      if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        beside.temporary = name;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (beside.temporary.empty()) {
      return false;
    }
  }
  if (!close_owned_file(stream_)) {
    return false;
  }
  return rename_temporary(beside);
}

bool OutputFile::rename_temporary(const Beside& beside) {
  return beside.temporary.empty() ||
         std::rename(beside.temporary.c_str(), final_path_.c_str()) == 0;
}

void OutputFile::remove_path(const std::string& path) {
  unlink(path.c_str());
}
