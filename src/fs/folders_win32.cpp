// Windows folders: the wide calls, so that any name the user can type works.
#include <windows.h>  // CreateDirectoryW, FindFirstFileW, MoveFileExW

#include <cerrno>

#include "fs/files_win32.h"
#include "fs/folders.h"
#include "fs/wide_text_win32.h"

namespace {

bool failed_with_last_error() {
  set_errno_from_last_error();
  return false;
}

}  // namespace

bool path_facts(const std::string& path, PathFacts& facts) {
  facts = PathFacts{};
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           failed_with_last_error();
  }
  // A link's own attributes say whether it stands for a folder or a file;
  // where it leads is taken as what it says.
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.target = folder ? PathKind::Folder : PathKind::Regular;
  facts.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::Link : facts.target;
  return true;
}

bool make_folder(const std::string& path) {
  return CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0 || failed_with_last_error();
}

bool folder_names(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((wide_path(path) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return failed_with_last_error();
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      names.push_back(narrow(name, file_code_page()));
    }
  } while (FindNextFileW(search, &found) != 0);
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return failed_with_last_error();
  }
  return true;
}

bool remove_file(const std::string& path) {
  return DeleteFileW(wide_path(path).c_str()) != 0 || failed_with_last_error();
}

bool remove_empty_folder(const std::string& path) {
  return RemoveDirectoryW(wide_path(path).c_str()) != 0 || failed_with_last_error();
}

bool symbolic_link_target(const std::string& path, std::string& target) {
  const HANDLE file = CreateFileW(wide_path(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  const bool named = final_name_of(file, target);
  const int error_number = errno;
  CloseHandle(file);
  errno = error_number;
  return named;
}

bool replace_file(const std::string& from, const std::string& to) {
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
         failed_with_last_error();
}

bool rename_folder(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING nothing standing at the name is replaced.
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), 0) != 0 ||
         failed_with_last_error();
}

std::uint64_t current_process_id() {
  return GetCurrentProcessId();
}
