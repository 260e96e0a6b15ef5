// What the Windows file layer's two files share (Windows only: included by
// files_win32.cpp and output_file_win32.cpp, never by shared code).
#pragma once

#include <windows.h>

#include <string>

#include "fs/files.h"
#include "fs/owned_file.h"

/// Sets errno to the nearest match for the system's last error, so that the
/// callers' messages give a reason as the runtime's own calls would.
void set_errno_from_last_error();

/// Creates a new file under a unique name in @p directory (empty or ending
/// in a separator), opened for reading and writing with @p share and
/// @p flags, and stores the name it got (without the directory) in @p name.
/// Returns INVALID_HANDLE_VALUE with errno set on failure.
HANDLE create_unique_file(const std::wstring& directory, const char* prefix, DWORD share,
                          DWORD flags, std::string& name);

/// A buffered stream for update in binary mode over @p file, which it then
/// owns. Closes @p file and returns an empty stream when the runtime cannot
/// take it.
OwnedFile stream_over(HANDLE file);

/// The name of the file open as @p file, links resolved, in the file
/// functions' code page; false (errno set) when the system gives none or the
/// name does not survive the code page.
bool final_name_of(HANDLE file, std::string& name);

/// The identity of the file open as @p file.
FileIdentity identity_of_handle(HANDLE file);

/// The directory part of @p path with its trailing separator, a bare drive
/// ("C:"), or "" for a name in the current directory.
std::string directory_of(const std::string& path);

/// Whether the last component of @p path is one of the names that Windows
/// keeps for its devices (CON, NUL, COM1, ...), whatever extension follows
/// ("con.bin" is the console too). Such a name is opened as the device.
bool is_reserved_device_name(const std::string& path);
