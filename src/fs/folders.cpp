// Folders of the tool's own beside the user's, the same on every system:
// names from the file layer's one generator, tried a bounded number of
// times, over the calls that folders_posix.cpp and folders_win32.cpp give.
#include "fs/folders.h"

#include <cerrno>

#include "fs/files.h"
#include "fs/fresh_names.h"

bool free_name_beside(const std::string& folder, std::string& name) {
  const std::string prefix = directory_of(folder);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = prefix + fresh_link_name();
    PathFacts at;
    if (!path_facts(candidate, at)) {
      return false;  // no name there can be judged: trying more would spin
    }
    if (at.kind == PathKind::Nothing) {
      name = candidate;
      return true;
    }
  }
  errno = EEXIST;
  return false;
}

bool make_folder_beside(const std::string& folder, std::string& made) {
  const std::string prefix = directory_of(folder);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = prefix + fresh_link_name();
    if (make_folder(candidate)) {
      made = candidate;
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;  // errno is EEXIST
}

bool rename_folder_aside(const std::string& folder, std::string& aside,
                         const std::function<void(const std::string&)>& before_each) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate;
    if (!free_name_beside(folder, candidate)) {
      return false;
    }
    if (before_each) {
      before_each(candidate);
    }
    if (rename_folder(folder, candidate)) {
      aside = candidate;
      return true;
    }
    // A folder that took the name since the look: another name. A rename
    // onto a folder with files in it says ENOTEMPTY on some systems.
    if (errno != EEXIST && errno != ENOTEMPTY) {
      return false;
    }
  }
  errno = EEXIST;
  return false;
}
