// POSIX systems other than Linux: no file is without a name, so staging
// files and outputs fall back to named files that lose or get their name.
#include <cerrno>
#include <string>

#include "platform/anonymous_file_posix.h"

int open_anonymous_file(const std::string&) {
  errno = EOPNOTSUPP;
  return -1;
}

std::string descriptor_link(int) {
  return std::string();
}
