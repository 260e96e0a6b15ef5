// Windows backups: CopyFileW under a temporary name beside the backup's
// name, then MoveFileExW over it.
#include "output/backup.h"

#include <windows.h>  // CopyFileW, MoveFileExW, DeleteFileW

#include <cerrno>
#include <string>

#include "fs/files_win32.h"
#include "fs/wide_text_win32.h"
#include "process/interrupts.h"
#include "process/standard_streams.h"

bool backup_candidate(const std::string& path) {
  const FileIdentity identity = identity_of_path(path);
  // A standard stream's file is written through, never replaced: nothing
  // is lost.
  return identity.known && identity.regular && !is_reserved_device_name(path) &&
         !is_standard_stream(identity, ANY_STANDARD_STREAM);
}

bool keep_backup(const std::string& path, const std::string& backup_path, LeftBehind* left_behind) {
  // A copy, which every file system of this system takes: the backup is
  // put in place under a temporary name and moved over an older one. An
  // interruption waits until it stands at its name: the copy cannot be
  // removed while CopyFileW holds it open.
  InterruptsHeld held;
  const std::string directory = directory_of(backup_path);
  std::string name;
  const HANDLE placeholder =
      create_unique_file(wide_path(directory), ".tavrelo-", 0, FILE_ATTRIBUTE_NORMAL, name);
  if (placeholder == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(placeholder);
  const std::wstring temporary = wide_path(directory + name);
  if (CopyFileW(wide_path(path).c_str(), temporary.c_str(), FALSE) &&
      MoveFileExW(temporary.c_str(), wide_path(backup_path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  set_errno_from_last_error();
  const int error_number = errno;
  if (!DeleteFileW(temporary.c_str()) && left_behind != nullptr) {
    set_errno_from_last_error();
    left_behind->path = directory + name;
    left_behind->error_number = errno;
  }
  errno = error_number;
  return false;
}
