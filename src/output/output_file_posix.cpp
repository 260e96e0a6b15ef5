// POSIX outputs: what stands at a name (lstat, and stat through a link), a
// temporary file beside the final name (without a name where the system has
// such files), linked in and renamed over the name relative to its folder at
// commit. The decisions are output_file.cpp's.
#include "output/output_file.h"
#include "process/interrupts.h"

#include <fcntl.h>     // open, AT_FDCWD
#include <sys/stat.h>  // stat, lstat, fchmod, umask
#include <unistd.h>    // access, close, fchown, geteuid, getegid, unlink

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

bool OutputFile::look_at_name(const std::string& path, NameFacts& at) {
  // One look tells all for anything but a link, whose file is looked at
  // through it.
  struct stat status;
  if (retrying([&] { return lstat(path.c_str(), &status); }) != 0) {
    return errno == ENOENT;
  }
  at.link = S_ISLNK(status.st_mode);
  if (at.link && retrying([&] { return stat(path.c_str(), &status); }) != 0) {
    return errno == ENOENT;  // a link that leads nowhere
  }
  at.exists = true;
  at.identity = identity_from(status);
  at.directory = S_ISDIR(status.st_mode);
  at.regular = S_ISREG(status.st_mode);
  at.other_links = status.st_nlink > 1;
  at.permissions = status.st_mode & PERMISSION_BITS;
  at.gives_owner = owned_by_someone_else(status);
  at.owner = status.st_uid;
  at.group = status.st_gid;
  if (at.regular && retrying([&] { return access(path.c_str(), W_OK); }) != 0) {
    at.write_error = errno;
  }
  return true;
}

bool OutputFile::follow_link(const std::string& path, const NameFacts& at, std::string& followed) {
  followed = path;
  for (int hops = 0; hops < MAX_LINKS_FOLLOWED; ++hops) {
    std::string target;
    if (!read_link(followed, target)) {
      return false;
    }
    followed = !target.empty() && target[0] == '/' ? target : directory_of(followed) + target;
    struct stat status;
    if (retrying([&] { return lstat(followed.c_str(), &status); }) != 0) {
      // The last name of a link that leads nowhere is the one to create.
      return errno == ENOENT && !at.exists;
    }
    if (S_ISLNK(status.st_mode)) {
      continue;
    }
    // A link that does not lead to a name of its own (the system's links to
    // open descriptors of files without a name) cannot be replaced beside
    // its file; nor can one that no longer leads to the file looked at.
    if (at.exists && !same_file(identity_from(status), at.identity)) {
      errno = ENOENT;
      return false;
    }
    return true;
  }
  errno = ELOOP;
  return false;
}

OutputFile::TemporaryMade OutputFile::make_temporary(const std::string& final_path, Beside& beside,
                                                     OwnedFile& stream, InterruptsHeld& held) {
  beside.folder = Folder(open_folder(directory_of(final_path)));
  if (beside.folder.get() < 0) {
    return NO_FOLDER;
  }
  beside.final_name = name_of(final_path);
  const int descriptor = create_temporary_file(beside.folder.get(), ".tavrelo-", true,
                                               beside.temporary_name, [&held] { held.hold(); });
  if (descriptor < 0) {
    return NO_TEMPORARY;
  }
  if (beside.temporary_name.empty()) {
    // Made with the permissions that creating the name would give.
    beside.set_permissions = false;
  } else {
    beside.temporary = directory_of(final_path) + beside.temporary_name;
    beside.permissions = default_file_mode();
  }
  stream = stream_over_descriptor(descriptor, "wb+");
  return stream ? TEMPORARY_MADE : NO_STREAM;
}

OwnedFile OutputFile::open_name_in_place(const std::string& path, bool creates) {
  // As any program that writes to the name opens it: write only, so that a
  // FIFO waits for its reader; a regular file is emptied.
  const int descriptor = retrying([&] {
    return ::open(path.c_str(),
                  O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | (creates ? O_CREAT | O_EXCL : 0),
                  0666);
  });
  if (descriptor < 0) {
    return OwnedFile();
  }
  OwnedFile stream = stream_over_descriptor(descriptor, "wb");
  if (!stream && creates) {
    const int error_number = errno;
    unlink(path.c_str());
    errno = error_number;
  }
  return stream;
}

bool OutputFile::move_into_place(Beside& beside) {
  placing_failed_ = true;  // the writes were flushed already; all else is placing
  const int descriptor = fileno(stream_.get());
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
  if (beside.temporary_name.empty() && !beside.replaces_existing) {
    // Nothing stood at the name: the file takes it in one link, which never
    // replaces anything, and the folder is changed once rather than twice
    // (which is much of what unpacking many small files costs, several at
    // once). A name that appeared meanwhile is replaced by rename below.
    // Held over the link, as every name is made: an interruption handled
    // on another thread (several conversions at once) may be removing what
    // the run made, a folder of outputs among it, and a name linked in
    // behind its back would outlive the run.
    const InterruptsHeld held;
    if (retrying([&] {
          return linkat(AT_FDCWD, descriptor_link(descriptor).c_str(), beside.folder.get(),
                        beside.final_name.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0) {
      if (!close_owned_file(stream_)) {
        // The result is not known to be whole: it must not stand at the name.
        const int error_number = errno;
        remove_name(beside.folder.get(), beside.final_name);
        errno = error_number;
        return false;
      }
      placing_failed_ = false;
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  if (beside.temporary_name.empty()) {
    // A file without a name is linked in under a fresh name first and
    // renamed over the final one. From the link to the rename an
    // interruption removes the linked name, so that it never outlives the
    // run; told before the link, as the name may exist from the moment the
    // call is made.
    const std::string folder = directory_of(final_path_);
    std::string linked;
    // Held over the link, so that an interruption handled on another thread
    // of a run with several conversions at once never misses the new name.
    const InterruptsHeld held;
    if (!link_under_fresh_name(descriptor_link(descriptor), beside.folder.get(), linked,
                               [&](const std::string& name) { removable_.watch(folder + name); })) {
      return false;
    }
    beside.temporary_name = linked;
    beside.temporary = folder + linked;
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

bool OutputFile::remove_temporary(const Beside& beside) {
  return beside.temporary_name.empty() || remove_name(beside.folder.get(), beside.temporary_name);
}

void OutputFile::remove_path(const std::string& path) {
  unlink(path.c_str());
}
