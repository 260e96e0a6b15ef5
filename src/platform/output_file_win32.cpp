// Windows outputs: a temporary file beside the final name, moved over it by
// MoveFileExW at commit.
#include "platform/output_file.h"

#include <windows.h>  // CreateFileW, GetFileAttributesW, MoveFileExW, SetFileAttributesW

#include <cerrno>
#include <string>

#include "platform/files_win32.h"
#include "platform/wide_text_win32.h"

namespace {

// The attributes that a replaced file hands on to the file that replaces it;
// without them a hidden or system file would come back as an ordinary one.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether @p identity is the file behind one of the tool's standard streams,
// which must be written through the name, never replaced under them.
bool is_standard_stream(const FileIdentity& identity) {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) == FILE_TYPE_DISK && same_file(identity_of_handle(handle), identity)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  if (path.empty()) {
    return refuse(ENOENT);
  }
  if (is_reserved_device_name(path)) {
    return open_in_place(path, false);
  }
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    const FileIdentity existing = identity_of_path(path);
    if (same_file(existing, input)) {
      refusal_ = REFUSAL_IS_INPUT;
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return refuse(EISDIR);
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return refuse(EACCES);
    }
    // Whether the file may be written at all (its access list, or another
    // program holding it open) shows only by opening it; the move at the end
    // would fail for the same reasons after all the work was done. The same
    // handle tells a device or a pipe, and a file with other names.
    const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      set_errno_from_last_error();
      return refuse(errno);
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool disk_file = GetFileType(probe) == FILE_TYPE_DISK;
    const bool several_names =
        GetFileInformationByHandle(probe, &information) && information.nNumberOfLinks > 1;
    CloseHandle(probe);
    // A symbolic link or junction is written through in place: moving a
    // file over the name would replace the link itself.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!disk_file) {
      return open_in_place(path, false);
    }
    if (several_names || link || is_standard_stream(existing)) {
      return open_held_in_place(path);
    }
  }

  // Others may delete the temporary file while it is open, so that an
  // interruption can remove it before the process has closed it.
  const std::string directory = directory_of(path);
  std::string name;
  const HANDLE file =
      create_unique_file(wide_path(directory), ".tavrelo-", FILE_SHARE_READ | FILE_SHARE_DELETE,
                         FILE_ATTRIBUTE_NORMAL, name);
  if (file == INVALID_HANDLE_VALUE) {
    // No temporary file beside it: write the name itself, as fopen would.
    return exists ? open_held_in_place(path) : open_in_place(path, true);
  }
  OwnedFile stream = stream_over(file);
  if (!stream) {
    const int error_number = errno;
    DeleteFileW(wide_path(directory + name).c_str());
    return refuse(error_number);
  }
  Beside beside;
  beside.temporary = directory + name;
  beside.replaces_existing = exists;
  beside.keep_attributes = exists ? (attributes & KEPT_ATTRIBUTES) : 0;
  start(std::move(stream), path, beside);
  return true;
}

bool OutputFile::open_in_place(const std::string& path, bool creates) {
  // Deletion is shared so that an interruption can remove a file created
  // here while this process still holds it open.
  const HANDLE file =
      CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  creates ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return refuse(errno);
  }
  if (!creates && GetFileType(file) == FILE_TYPE_DISK) {
    // A file with other names: emptied, as opening it for writing would.
    SetEndOfFile(file);
  }
  OwnedFile stream = stream_over(file);
  if (!stream) {
    return refuse(errno);
  }
  InPlace in_place;
  in_place.created = creates;
  start(std::move(stream), path, in_place);
  return true;
}

bool OutputFile::move_into_place(Beside& beside) {
  return close_owned_file(stream_) && rename_temporary(beside);
}

bool OutputFile::rename_temporary(const Beside& beside) {
  const std::wstring temporary = wide_path(beside.temporary);
  if (beside.keep_attributes != 0) {
    const DWORD own = GetFileAttributesW(temporary.c_str());
    if (own == INVALID_FILE_ATTRIBUTES ||
        !SetFileAttributesW(temporary.c_str(), (own & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) |
                                                   static_cast<DWORD>(beside.keep_attributes))) {
      set_errno_from_last_error();
      return false;
    }
  }
  if (MoveFileExW(temporary.c_str(), wide_path(final_path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  set_errno_from_last_error();
  return false;
}

void OutputFile::remove_path(const std::string& path) {
  DeleteFileW(wide_path(path).c_str());
}
