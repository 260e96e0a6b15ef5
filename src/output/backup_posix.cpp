// POSIX backups: the earlier file under a second name, linked in beside the
// backup's name and renamed over it; a copy where the file system has no
// second names. Every call is the file layer's, relative to the backup's
// folder, so that calls cut short are taken up again and an injected fault
// reaches them.
#include "output/backup.h"

#include <sys/stat.h>  // fstat, fchmod, lstat
#include <unistd.h>    // close

#include <cerrno>
#include <cstdio>  // renameat

#include "fs/anonymous_file_posix.h"
#include "fs/descriptor_stream_posix.h"
#include "fs/file_calls_posix.h"
#include "fs/file_identity_posix.h"
#include "fs/files.h"
#include "fs/owned_file.h"
#include "process/interrupts.h"
#include "process/standard_streams.h"

namespace {

// Permission bits proper, as the replaced output keeps them.
constexpr mode_t PERMISSION_BITS = 0777;

// The last component of @p path.
std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The backup's folder, open, closed when this goes.
class Folder {
 public:
  explicit Folder(const std::string& path) : descriptor_(open_folder(directory_of(path))) {}
  ~Folder() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;  ///< -1 when it could not be opened
};

// A name of our own in the backup's folder that is to go again unless it is
// renamed over the backup's name: removed when this goes, and named in
// @p left_behind when it cannot be.
class TemporaryName {
 public:
  TemporaryName(const Folder& folder, LeftBehind* left_behind)
      : folder_(folder), left_behind_(left_behind) {}
  ~TemporaryName() {
    if (name_.empty()) {
      return;
    }
    const int error_number = errno;
    if (!remove_name(folder_.get(), name_) && left_behind_ != nullptr) {
      left_behind_->path = directory_ + name_;
      left_behind_->error_number = errno;
    }
    errno = error_number;
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  /// The name, "" for none; set it through this.
  std::string& name() { return name_; }
  /// Where the name stands, for telling it: the backup's folder.
  void set_directory(const std::string& directory) { directory_ = directory; }
  /// Renames the name over @p final_name; it is then no longer ours.
  bool rename_over(const std::string& final_name) {
    if (retrying([&] {
          return renameat(folder_.get(), name_.c_str(), folder_.get(), final_name.c_str());
        }) != 0) {
      return false;
    }
    name_.clear();
    return true;
  }

 private:
  const Folder& folder_;
  LeftBehind* left_behind_;
  std::string directory_;
  std::string name_;
};

// Whether @p backup_path is already a second name of the file that @p path
// names, so that it holds the earlier file as it stands: renaming another
// name of that file over it would do nothing, and leave that name behind.
bool already_a_name_of(const std::string& path, const std::string& backup_path) {
  struct stat earlier;
  struct stat backup;
  return retrying([&] { return lstat(backup_path.c_str(), &backup); }) == 0 &&
         S_ISREG(backup.st_mode) && backup.st_nlink > 1 &&
         retrying([&] { return stat(path.c_str(), &earlier); }) == 0 &&
         same_file(identity_from(earlier), identity_from(backup));
}

// Whether a failed link says only that the file system gives no file a
// second name, so that a copy can stand in.
bool no_second_names(int error_number) {
  return error_number == EXDEV || error_number == EPERM || error_number == EMLINK ||
         error_number == EOPNOTSUPP || error_number == ENOSYS;
}

// The copy for a file system without second names: a file without a name
// where the system has them (linked in only once whole), else a named one,
// with the earlier file's permission bits; renamed over the backup's name.
bool copy_over(const std::string& path, const Folder& folder, const std::string& backup_path,
               LeftBehind* left_behind) {
  const OwnedFile earlier = open_input_file(path);
  struct stat status;
  if (!earlier || retrying([&] { return fstat(fileno(earlier.get()), &status); }) != 0) {
    return false;
  }
  TemporaryName temporary(folder, left_behind);
  temporary.set_directory(directory_of(backup_path));
  const int descriptor = create_temporary_file(folder.get(), ".tavrelo-", true, temporary.name());
  if (descriptor < 0) {
    return false;
  }
  OwnedFile copy = stream_over_descriptor(descriptor, "wb");
  // What failed is the reason, not what closing the copy says after it.
  const auto fail = [&copy] {
    const int error_number = errno;
    copy.reset();
    errno = error_number;
    return false;
  };
  if (!copy ||
      retrying([&] { return fchmod(fileno(copy.get()), status.st_mode & PERMISSION_BITS); }) != 0 ||
      !copy_to_end(earlier.get(), copy.get()) || std::fflush(copy.get()) != 0 ||
      std::ferror(copy.get())) {
    return fail();
  }
  if (temporary.name().empty() &&
      !link_under_fresh_name(descriptor_link(fileno(copy.get())), folder.get(), temporary.name())) {
    return fail();
  }
  return close_owned_file(copy) && temporary.rename_over(name_of(backup_path));
}

}  // namespace

bool backup_candidate(const std::string& path) {
  const FileIdentity identity = identity_of_path(path);
  // A standard stream's file is written through, never replaced: nothing
  // is lost.
  return identity.known && identity.regular && !is_standard_stream(identity, ANY_STANDARD_STREAM);
}

bool keep_backup(const std::string& path, const std::string& backup_path, LeftBehind* left_behind) {
  // The earlier file itself under a second name: a result only ever takes
  // an output's name by a rename, never by writing into the file, so the
  // backup keeps the earlier bytes and permission bits exactly. An
  // interruption waits until the backup is in place.
  InterruptsHeld held;
  if (already_a_name_of(path, backup_path)) {
    return true;
  }
  const Folder folder(backup_path);
  if (folder.get() < 0) {
    return false;
  }
  {
    TemporaryName linked(folder, left_behind);
    linked.set_directory(directory_of(backup_path));
    if (link_under_fresh_name(path, folder.get(), linked.name())) {
      return linked.rename_over(name_of(backup_path));
    }
  }
  if (!no_second_names(errno)) {
    return false;
  }
  return copy_over(path, folder, backup_path, left_behind);
}
