// Linux: O_TMPFILE makes a file without a name, and /proc/self/fd gives a
// name to link it in through once it is whole. A folder is opened with
// O_PATH, which needs no read access to it.
#include <fcntl.h>  // open, openat, O_PATH, O_TMPFILE

#include <string>

#include "fs/anonymous_file_posix.h"
#include "fs/file_calls_posix.h"

int open_folder(const std::string& folder) {
  return retrying([&] {
    return open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  });
}

int open_anonymous_file(int folder) {
  return retrying([&] { return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
}

std::string descriptor_link(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}
