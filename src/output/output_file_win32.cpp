// Windows outputs: what stands at a name (its attributes, and a handle
// opened for writing, which goes through any link at the name), a temporary
// file beside the final name, moved over it by MoveFileExW at commit; a link
// resolved to the file it leads to (GetFinalPathNameByHandleW), which is
// replaced beside itself. The decisions are output_file.cpp's.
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

}  // namespace

OutputFile::Folder::~Folder() {
  // Windows moves files by their whole names; no folder is held open.
}

bool OutputFile::look_at_name(const std::string& path, NameFacts& at) {
  // A name kept for a device is the device, in every folder.
  if (is_reserved_device_name(path)) {
    at.exists = true;
    return true;
  }
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    set_errno_from_last_error();
    return errno == ENOENT;
  }
  at.exists = true;
  at.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  at.identity = identity_of_path(path);
  at.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (at.directory) {
    return true;
  }
  // Whether the file may be written at all (its access list, or another
  // program holding it open) shows only by opening it; the move at the end
  // would fail for the same reasons after all the work was done. The same
  // handle, which goes through any link at the name, tells a device or a
  // pipe, a file with other names, and the file a link leads to.
  const HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    // Whatever it is, it cannot be written: opening it in place would fail
    // the same way.
    set_errno_from_last_error();
    at.regular = true;
    at.write_error = errno;
    return true;
  }
  at.regular = GetFileType(probe) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION information;
  at.other_links =
      GetFileInformationByHandle(probe, &information) && information.nNumberOfLinks > 1;
  if (at.link && at.regular && !final_name_of(probe, at.resolved)) {
    at.resolve_error = errno;
  }
  CloseHandle(probe);
  if (!at.regular || at.resolve_error != 0) {
    return true;
  }
  DWORD file_attributes = attributes;
  if (at.link) {
    file_attributes = GetFileAttributesW(wide_path(at.resolved).c_str());
    if (file_attributes == INVALID_FILE_ATTRIBUTES) {
      set_errno_from_last_error();
      at.resolve_error = errno;
      return true;
    }
  }
  if ((file_attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    at.write_error = EACCES;
  }
  at.attributes = file_attributes & KEPT_ATTRIBUTES;
  return true;
}

bool OutputFile::follow_link(const std::string& path, const NameFacts& at, std::string& followed) {
  // The look resolved the link already, through the file it leads to; a
  // link that leads nowhere cannot be opened, and was refused by then.
  if (at.resolve_error != 0) {
    errno = at.resolve_error;
    return false;
  }
  followed = at.resolved.empty() ? path : at.resolved;
  return true;
}

OutputFile::TemporaryMade OutputFile::make_temporary(const std::string& final_path, Beside& beside,
                                                     OwnedFile& stream, InterruptsHeld& held) {
  // Others may delete the temporary file while it is open, so that an
  // interruption can remove it before the process has closed it.
  const std::string directory = directory_of(final_path);
  std::string name;
  held.hold();
  const HANDLE file =
      create_unique_file(wide_path(directory), ".tavrelo-", FILE_SHARE_READ | FILE_SHARE_DELETE,
                         FILE_ATTRIBUTE_NORMAL, name);
  if (file == INVALID_HANDLE_VALUE) {
    return NO_TEMPORARY;
  }
  beside.temporary = directory + name;
  beside.temporary_name = name;
  stream = stream_over(file);
  return stream ? TEMPORARY_MADE : NO_STREAM;
}

OwnedFile OutputFile::open_name_in_place(const std::string& path, bool creates) {
  // Deletion is shared so that an interruption can remove a file created
  // here while this process still holds it open.
  const std::wstring wide = wide_path(path);
  const HANDLE file = CreateFileW(
      wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      creates ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return OwnedFile();
  }
  // A file with other names: emptied, as opening it for writing would.
  if (!creates && GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
    set_errno_from_last_error();
    const int error_number = errno;
    CloseHandle(file);
    errno = error_number;
    return OwnedFile();
  }
  OwnedFile stream = stream_over(file);
  if (!stream && creates) {
    const int error_number = errno;
    DeleteFileW(wide.c_str());
    errno = error_number;
  }
  return stream;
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

bool OutputFile::remove_temporary(const Beside& beside) {
  if (beside.temporary.empty() || DeleteFileW(wide_path(beside.temporary).c_str())) {
    return true;
  }
  set_errno_from_last_error();
  return false;
}

void OutputFile::remove_path(const std::string& path) {
  DeleteFileW(wide_path(path).c_str());
}
