// POSIX: a watched folder's file removed in a signal handler, its path put
// together on the handler's stack.
#include <limits.h>  // PATH_MAX
#include <unistd.h>  // unlink

#include <cstring>

#include "process/removable_folder.h"

void remove_prepared_file_in(const void* folder, const char* name) {
  char path[PATH_MAX + 256];
  const auto* folder_path = static_cast<const char*>(folder);
  const std::size_t folder_length = std::strlen(folder_path);
  const std::size_t name_length = std::strlen(name);
  if (folder_length + 1 + name_length + 1 > sizeof path) {
    return;  // longer than any path the system takes
  }
  std::memcpy(path, folder_path, folder_length);
  path[folder_length] = '/';
  std::memcpy(path + folder_length + 1, name, name_length + 1);
  unlink(path);
}
