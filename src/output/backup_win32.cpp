// Windows backups: CopyFileW under a temporary name beside the backup's
// name, then MoveFileExW over it.
#include "output/backup.h"

#include <windows.h>  // CopyFileW, MoveFileExW, DeleteFileW, GetStdHandle

#include <cerrno>
#include <string>

#include "fs/files_win32.h"
#include "fs/wide_text_win32.h"

bool backup_candidate(const std::string& path) {
  const FileIdentity identity = identity_of_path(path);
  if (!identity.known || !identity.regular || is_reserved_device_name(path)) {
    return false;
  }
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) == FILE_TYPE_DISK && same_file(identity_of_handle(handle), identity)) {
      return false;  // written through, never replaced: nothing is lost
    }
  }
  return true;
}

bool keep_backup(const std::string& path, const std::string& backup_path) {
  // A copy, which every file system of this system takes: the backup is
  // put in place under a temporary name and moved over an older one.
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
  DeleteFileW(temporary.c_str());
  errno = error_number;
  return false;
}
