// POSIX folders: the system calls, each retried when a signal cuts it short.
#include <dirent.h>    // opendir, readdir
#include <stdio.h>     // rename
#include <sys/stat.h>  // lstat, stat, mkdir
#include <unistd.h>    // unlink, rmdir

#include <cerrno>
#include <cstring>

#include "fs/file_calls_posix.h"
#include "fs/folders.h"

namespace {

PathKind kind_of(mode_t mode) {
  return S_ISLNK(mode)   ? PathKind::Link
         : S_ISDIR(mode) ? PathKind::Folder
         : S_ISREG(mode) ? PathKind::Regular
         : S_ISBLK(mode) ? PathKind::BlockDevice
                         : PathKind::Other;
}

}  // namespace

bool path_facts(const std::string& path, PathFacts& facts) {
  facts = PathFacts{};
  struct stat status;
  if (retrying([&] { return lstat(path.c_str(), &status); }) != 0) {
    return errno == ENOENT;
  }
  facts.kind = kind_of(status.st_mode);
  facts.target = facts.kind;
  if (facts.link()) {
    facts.target = PathKind::Nothing;
    if (retrying([&] { return stat(path.c_str(), &status); }) == 0) {
      facts.target = kind_of(status.st_mode);
    } else if (errno != ENOENT) {
      facts.target_error = errno;
    }
  }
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
  PathFacts at;
  if (!path_facts(to, at)) {
    return false;
  }
  if (at.kind != PathKind::Nothing) {
    errno = EEXIST;
    return false;
  }
  return retrying([&] { return rename(from.c_str(), to.c_str()); }) == 0;
}

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(getpid());
}
