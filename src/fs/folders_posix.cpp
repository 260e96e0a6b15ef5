// POSIX folders: the system calls, each retried when a signal cuts it short.
#include <dirent.h>    // opendir, readdir
#include <stdio.h>     // rename
#include <sys/stat.h>  // lstat, mkdir
#include <unistd.h>    // unlink, rmdir

#include <cerrno>
#include <cstring>

#include "fs/file_calls_posix.h"
#include "fs/folders.h"

bool path_kind(const std::string& path, PathKind& kind) {
  struct stat status;
  if (retrying([&] { return lstat(path.c_str(), &status); }) != 0) {
    if (errno == ENOENT) {
      kind = PathKind::Nothing;
      return true;
    }
    return false;
  }
  kind = S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
  return true;
}

bool is_symbolic_link(const std::string& path, bool& link) {
  struct stat status;
  if (retrying([&] { return lstat(path.c_str(), &status); }) != 0) {
    link = false;
    return errno == ENOENT || errno == ENOTDIR;
  }
  link = S_ISLNK(status.st_mode);
  return true;
}

bool file_kind(const std::string& path, FileKind& kind) {
  struct stat status;
  if (retrying([&] { return stat(path.c_str(), &status); }) != 0) {
    if (errno == ENOENT) {
      kind = FileKind::Missing;
      return true;
    }
    return false;
  }
  kind = S_ISREG(status.st_mode)   ? FileKind::Regular
         : S_ISBLK(status.st_mode) ? FileKind::BlockDevice
                                   : FileKind::Other;
  return true;
}

bool make_folder(const std::string& path) {
  return retrying([&] { return mkdir(path.c_str(), 0777); }) == 0;
}

bool folder_names(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    return false;
  }
  errno = 0;
  bool read_all = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      read_all = errno == 0;
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  const int error_number = errno;
  closedir(folder);
  errno = error_number;
  return read_all;
}

bool remove_file(const std::string& path) {
  return retrying([&] { return unlink(path.c_str()); }) == 0;
}

bool remove_empty_folder(const std::string& path) {
  return retrying([&] { return rmdir(path.c_str()); }) == 0;
}

bool symbolic_link_target(const std::string& path, std::string& target) {
  return read_link(path, target);
}

bool replace_file(const std::string& from, const std::string& to) {
  return retrying([&] { return rename(from.c_str(), to.c_str()); }) == 0;
}

bool rename_folder(const std::string& from, const std::string& to) {
  // rename() would replace an empty folder at the name without a word:
  // look first, and refuse what stands there.
  PathKind kind = PathKind::Nothing;
  if (!path_kind(to, kind)) {
    return false;
  }
  if (kind != PathKind::Nothing) {
    errno = EEXIST;
    return false;
  }
  return retrying([&] { return rename(from.c_str(), to.c_str()); }) == 0;
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(getpid());
}
