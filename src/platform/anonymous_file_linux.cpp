// Linux: O_TMPFILE makes a file without a name, and /proc/self/fd gives a
// name to link it in through once it is whole.
#include <fcntl.h>  // open, O_TMPFILE

#include <string>

#include "platform/anonymous_file_posix.h"

int open_anonymous_file(const std::string& folder) {
  return open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

std::string descriptor_link(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}
