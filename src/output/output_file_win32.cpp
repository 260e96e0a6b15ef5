// Windows outputs: a temporary file beside the final name, moved over it by
// MoveFileExW at commit; a link at the name resolved to the file it leads
// to (GetFinalPathNameByHandleW), which is replaced beside itself.
#include "output/output_file.h"

#include <windows.h>  // CreateFileW, GetFileAttributesW, GetFinalPathNameByHandleW, MoveFileExW

#include <cerrno>
#include <string>

#include "fs/files_win32.h"
#include "fs/wide_text_win32.h"

namespace {

// The attributes that a replaced file hands on to the file that replaces it;
// without them a hidden or system file would come back as an ordinary one.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Whether @p identity is the file behind the standard handle @p which.
bool is_behind(DWORD which, const FileIdentity& identity) {
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) == FILE_TYPE_DISK && same_file(identity_of_handle(handle), identity);
}

// Whether @p identity is the file that the tool reads as its standard input.
bool is_standard_input(const FileIdentity& identity) {
  return is_behind(STD_INPUT_HANDLE, identity);
}

// Whether @p identity is the file behind standard output or error, which
// must be written through the name, never replaced under them.
bool is_standard_stream(const FileIdentity& identity) {
  return is_behind(STD_OUTPUT_HANDLE, identity) || is_behind(STD_ERROR_HANDLE, identity);
}

// The name of the file open as @p file, links resolved, in the file
// functions' code page; false (errno set) when the system gives none or the
// name does not survive the code page.
bool final_name_of(HANDLE file, std::string& name) {
  const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) {
    set_errno_from_last_error();
    return false;
  }
  std::wstring wide(needed, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, &wide[0], needed, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= needed) {
    set_errno_from_last_error();
    return false;
  }
  wide.resize(length);
  name = narrow(wide, file_code_page());
  if (name.empty() || wide_path(name) != wide) {
    errno = EILSEQ;
    return false;
  }
  return true;
}

}  // namespace

OutputFile::Folder::~Folder() {
  // Windows moves files by their whole names; no folder is held open.
}

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  had_other_links_ = false;
  left_behind_ = LeftBehind{};
  if (path.empty()) {
    return refuse(ENOENT);
  }
  if (is_reserved_device_name(path)) {
    return open_in_place(path, false);
  }
  const std::wstring wide = wide_path(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    set_errno_from_last_error();
    if (errno != ENOENT) {
      // Whether a file is there is unknown, so nothing may be created.
      return refuse(errno);
    }
  }
  std::string final_path = path;
  if (exists) {
    const FileIdentity existing = identity_of_path(path);
    if (same_file(existing, input) || is_standard_input(existing)) {
      refusal_ = REFUSAL_IS_INPUT;
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return refuse(EISDIR);
    }
    // Whether the file may be written at all (its access list, or another
    // program holding it open) shows only by opening it; the move at the end
    // would fail for the same reasons after all the work was done. The same
    // handle, which goes through any link at the name, tells a device or a
    // pipe, a file with other names, and the file a link leads to.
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
    // A symbolic link or junction stays: the file it leads to is replaced,
    // beside that file. Where its name cannot be had, it cannot be.
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    bool resolved = true;
    if (link && disk_file) {
      resolved = final_name_of(probe, final_path);
    }
    CloseHandle(probe);
    if (!disk_file) {
      return open_in_place(path, false);
    }
    if (!resolved) {
      return refuse_unsafe(errno);
    }
    if (link) {
      attributes = GetFileAttributesW(wide_path(final_path).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno_from_last_error();
        return refuse_unsafe(errno);
      }
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return refuse(EACCES);
    }
    // Replacing the file behind standard output or error would leave the
    // stream writing into a file that is gone.
    if (is_standard_stream(existing)) {
      return open_held_in_place(path);
    }
    had_other_links_ = several_names;
  }

  // Others may delete the temporary file while it is open, so that an
  // interruption can remove it before the process has closed it.
  const std::string directory = directory_of(final_path);
  std::string name;
  const HANDLE file =
      create_unique_file(wide_path(directory), ".tavrelo-", FILE_SHARE_READ | FILE_SHARE_DELETE,
                         FILE_ATTRIBUTE_NORMAL, name);
  if (file == INVALID_HANDLE_VALUE) {
    // No temporary file beside it: an existing file could be written only in
    // place, which a failure would leave half written.
    return exists ? refuse_unsafe(errno) : open_in_place(path, true);
  }
  OwnedFile stream = stream_over(file);
  if (!stream) {
    const int error_number = errno;
    DeleteFileW(wide_path(directory + name).c_str());
    return refuse(error_number);
  }
  Beside beside;
  beside.temporary = directory + name;
  beside.temporary_name = name;
  beside.replaces_existing = exists;
  beside.keep_attributes = exists ? (attributes & KEPT_ATTRIBUTES) : 0;
  start(std::move(stream), final_path, std::move(beside));
  return true;
}

bool OutputFile::open_in_place(const std::string& path, bool creates) {
  // Deletion is shared so that an interruption can remove a file created
  // here while this process still holds it open.
  const HANDLE file =
      CreateFileW(wide_path(path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  creates ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  placing_failed_ = !(close_owned_file(stream_) && rename_temporary(beside));
  return !placing_failed_;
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

void OutputFile::remove_temporary(const Beside& beside) {
  if (!beside.temporary.empty()) {
    DeleteFileW(wide_path(beside.temporary).c_str());
  }
}

void OutputFile::remove_path(const std::string& path) {
  DeleteFileW(wide_path(path).c_str());
}
