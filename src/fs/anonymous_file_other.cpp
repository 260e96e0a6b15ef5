// POSIX systems other than Linux: no file is without a name, so staging
// files and outputs fall back to named files that lose or get their name.
#include <fcntl.h>  // open

#include <cerrno>
#include <string>

#include "fs/anonymous_file_posix.h"
#include "fs/file_calls_posix.h"

int open_folder(const std::string& folder) {
  return retrying([&] {
    return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  });
}

int open_anonymous_file(int) {
  errno = EOPNOTSUPP;
  return -1;
}

std::string descriptor_link(int) {
  return std::string();
}
