// POSIX outputs: a temporary file beside the final name (without a name
// where the system has such files), made, linked in and renamed over the
// name relative to the folder at commit; links at the name followed to the
// file they lead to.
#include "output/output_file.h"

#include <fcntl.h>     // open, openat, AT_FDCWD, AT_SYMLINK_FOLLOW
#include <sys/stat.h>  // stat, lstat, fchmod, umask
#include <unistd.h>    // access, close, fchown, linkat, readlink

#include <cerrno>
#include <cstdio>  // renameat

#include "fs/anonymous_file_posix.h"
#include "fs/descriptor_stream_posix.h"
#include "fs/file_calls_posix.h"
#include "fs/file_identity_posix.h"

namespace {

// How many links a name may pass through before it counts as a loop, as
// the system counts them.
constexpr int MAX_LINKS_FOLLOWED = 40;
// How often a fresh name is tried for linking in an anonymous file.
constexpr int NAME_ATTEMPTS = 100;
// Permission bits proper: a replaced file keeps these, never set-user-ID and
// the like, which writing to the file in place would have cleared too.
constexpr mode_t PERMISSION_BITS = 0777;

// The last component of @p path.
std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permissions a file created by fopen would get. The mask is read once
// a run: reading it means setting it twice.
mode_t default_file_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Whether a file without a name can be linked in through the name the
// system gives its descriptor (/proc mounted). Asked once a run.
bool descriptor_links_work(int descriptor) {
  static const bool work = access(descriptor_link(descriptor).c_str(), F_OK) == 0;
  return work;
}

// @p path with every link on the way to the file it names followed, so that
// a temporary file can be made beside that file. The last name need not
// exist: a link that leads nowhere gives the name it leads to. False with
// errno set for a loop.
bool follow_links(const std::string& path, std::string& followed) {
  followed = path;
  for (int hops = 0; hops < MAX_LINKS_FOLLOWED; ++hops) {
    struct stat status;
    if (retrying([&] { return lstat(followed.c_str(), &status); }) != 0 ||
        !S_ISLNK(status.st_mode)) {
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

// Whether @p status is the file behind the tool's standard descriptor
// @p descriptor. What the standard streams are is asked once a run: they
// stay the same files for as long as it lasts.
bool is_behind(int descriptor, const struct stat& status) {
  struct Streams {
    bool known[3] = {};
    struct stat status[3];
  };
  static const Streams streams = [] {
    Streams found;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      found.known[fd] = fstat(fd, &found.status[fd]) == 0;
    }
    return found;
  }();
  return descriptor >= STDIN_FILENO && descriptor <= STDERR_FILENO && streams.known[descriptor] &&
         streams.status[descriptor].st_dev == status.st_dev &&
         streams.status[descriptor].st_ino == status.st_ino;
}

// Whether a replaced file with this owner must hand it on: asked of the
// system once a run.
bool owned_by_someone_else(const struct stat& status) {
  static const uid_t user = geteuid();
  static const gid_t group = getegid();
  return status.st_uid != user || status.st_gid != group;
}

}  // namespace

OutputFile::Folder::~Folder() {
  if (descriptor_ >= 0) {
    close(descriptor_);
  }
}

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  had_other_links_ = false;
  left_behind_ = LeftBehind{};
  if (path.empty()) {
    return refuse(ENOENT);
  }
  // One look at the name tells all for anything but a link, which is
  // followed to the file it leads to.
  struct stat target;
  bool exists = retrying([&] { return lstat(path.c_str(), &target); }) == 0;
  if (!exists && errno != ENOENT) {
    // Whether a file is there is unknown, so nothing may be created.
    return refuse(errno);
  }
  const bool link = exists && S_ISLNK(target.st_mode);
  if (link) {
    exists = retrying([&] { return stat(path.c_str(), &target); }) == 0;
    if (!exists && errno != ENOENT) {
      return refuse(errno);
    }
  }
  if (exists) {
    // A file that is standard input is being read as the console: an input
    // all the same. (A device there, /dev/null say, is no such file.)
    if (same_file(identity_from(target), input) ||
        (S_ISREG(target.st_mode) && is_behind(STDIN_FILENO, target))) {
      refusal_ = REFUSAL_IS_INPUT;
      return false;
    }
    if (S_ISDIR(target.st_mode)) {
      return refuse(EISDIR);
    }
    if (!S_ISREG(target.st_mode)) {
      return open_in_place(path, false);
    }
    // Replacing the file behind standard output or error would leave the
    // stream writing into a file without a name.
    if (is_behind(STDOUT_FILENO, target) || is_behind(STDERR_FILENO, target)) {
      return open_held_in_place(path);
    }
    if (access(path.c_str(), W_OK) != 0) {
      return refuse(errno);
    }
  }

  std::string final_path = path;
  if (link && !follow_links(path, final_path)) {
    return refuse(errno);
  }
  if (link && exists) {
    // A link that does not lead to a name of its own (the system's links to
    // open descriptors of files without a name) cannot be replaced beside
    // its file.
    struct stat followed;
    if (retrying([&] { return lstat(final_path.c_str(), &followed); }) != 0) {
      return refuse_unsafe(errno);
    }
    if (followed.st_dev != target.st_dev || followed.st_ino != target.st_ino) {
      return refuse_unsafe(ENOENT);
    }
  }

  Beside beside;
  beside.folder = Folder(open_folder(directory_of(final_path)));
  if (beside.folder.get() < 0) {
    return exists ? refuse_unsafe(errno) : refuse(errno);
  }
  beside.final_name = name_of(final_path);
  int descriptor = open_anonymous_file(beside.folder.get());
  const bool anonymous = descriptor >= 0 && descriptor_links_work(descriptor);
  if (descriptor >= 0 && !anonymous) {
    close(descriptor);  // no name to link it in through at the end
    descriptor = -1;
  }
  if (descriptor < 0) {
    descriptor = create_named_file(beside.folder.get(), ".tavrelo-", beside.temporary_name);
    if (descriptor < 0) {
      // No temporary file beside it: an existing file could be written only
      // in place, which a failure would leave half written.
      if (exists) {
        return refuse_unsafe(errno);
      }
      return open_in_place(final_path, true);  // nothing to lose there
    }
    beside.temporary = directory_of(final_path) + beside.temporary_name;
  }
  OwnedFile stream = stream_over_descriptor(descriptor, "wb+");
  if (!stream) {
    const int error_number = errno;
    remove_temporary(beside);
    return refuse(error_number);
  }
  beside.replaces_existing = exists;
  if (exists) {
    had_other_links_ = target.st_nlink > 1;
    beside.permissions = target.st_mode & PERMISSION_BITS;
    beside.gives_owner = owned_by_someone_else(target);
    beside.owner = target.st_uid;
    beside.group = target.st_gid;
  } else if (anonymous) {
    // Made with the permissions that creating the name would give.
    beside.set_permissions = false;
  } else {
    beside.permissions = default_file_mode();
  }
  start(std::move(stream), final_path, std::move(beside));
  return true;
}

bool OutputFile::open_in_place(const std::string& path, bool creates) {
  // As any program that writes to the name opens it: write only, so that a
  // FIFO waits for its reader; a regular file is emptied.
  const int descriptor = retrying([&] {
    return ::open(path.c_str(),
                  O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (creates ? O_CREAT | O_EXCL : 0),
                  0666);
  });
  if (descriptor < 0) {
    return refuse(errno);
  }
  OwnedFile stream = stream_over_descriptor(descriptor, "wb");
  if (!stream) {
    return refuse(errno);
  }
  InPlace in_place;
  in_place.created = creates;
  start(std::move(stream), path, in_place);
  return true;
}

bool OutputFile::move_into_place(Beside& beside) {
  placing_failed_ = true;  // the writes were flushed already; all else is placing
  const int descriptor = descriptor_of_stream(stream_.get());
  // The replaced file's owner where the system lets us (as root, or for a
  // group of ours); otherwise the file becomes ours, which is all a user
  // could ask. Then its permission bits, which a change of owner may clear.
  if (beside.gives_owner && retrying([&] {
                              return fchown(descriptor, static_cast<uid_t>(beside.owner),
                                            static_cast<gid_t>(beside.group));
                            }) != 0 &&
      errno != EPERM) {
    return false;
  }
  if (beside.set_permissions &&
      retrying([&] { return fchmod(descriptor, static_cast<mode_t>(beside.permissions)); }) != 0) {
    return false;
  }
  if (beside.temporary_name.empty()) {
    // linkat cannot replace a name, so the file is linked in under a fresh
    // name first and renamed over the final one. AT_SYMLINK_FOLLOW through
    // /proc works for everyone; AT_EMPTY_PATH would need a capability.
    const std::string source = descriptor_link(descriptor);
    for (int attempt = 0; attempt < NAME_ATTEMPTS && beside.temporary_name.empty(); ++attempt) {
      const std::string name = fresh_link_name();
      // From the link to the rename an interruption removes the linked
      // name, so that it never outlives the run; told before the link,
      // as the name may exist from the moment the call is made.
      removable_.watch(directory_of(final_path_) + name);
      if (retrying([&] {
            return linkat(AT_FDCWD, source.c_str(), beside.folder.get(), name.c_str(),
                          AT_SYMLINK_FOLLOW);
          }) == 0) {
        beside.temporary_name = name;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (beside.temporary_name.empty()) {
      return false;
    }
  }
  if (!close_owned_file(stream_)) {
    return false;
  }
  if (!rename_temporary(beside)) {
    return false;
  }
  placing_failed_ = false;
  return true;
}

bool OutputFile::rename_temporary(const Beside& beside) {
  return beside.temporary_name.empty() ||
         retrying([&] {
           return renameat(beside.folder.get(), beside.temporary_name.c_str(), beside.folder.get(),
                           beside.final_name.c_str());
         }) == 0;
}

void OutputFile::remove_temporary(const Beside& beside) {
  if (!beside.temporary_name.empty()) {
    remove_name(beside.folder.get(), beside.temporary_name);
  }
}

void OutputFile::remove_path(const std::string& path) {
  unlink(path.c_str());
}
