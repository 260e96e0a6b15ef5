// Windows file services: staging files in the user's temporary folder,
// 64-bit positioning through the runtime's *i64 calls, file identity from
// the volume serial number and file index.
//
// Paths arrive in the code page of the file functions, exactly as fopen
// takes them, and are widened (wide_text_win32.h) so that every function
// reaches the same file that fopen would.
#include "fs/files.h"

#include <windows.h>  // CreateFileW, GetFileInformationByHandle, GetFileType, GetTempPathW

#include <fcntl.h>  // _O_RDWR, _O_BINARY
#include <io.h>     // _open_osfhandle, _get_osfhandle, _close, _setmode
#include <atomic>
#include <cerrno>
#include <cstdio>  // _fdopen, _fseeki64, _ftelli64, _fileno
#include <string>

#include "fs/files_win32.h"
#include "fs/fresh_names.h"
#include "fs/wide_text_win32.h"

namespace {

// A file name that no other run, and no earlier call of this one, uses: the
// process id, a counter and the performance counter. Creation with
// CREATE_NEW still guards against a name that exists by chance.
std::string unique_file_name(const char* prefix) {
  static std::atomic<unsigned long> counter{0};
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter) + "-" +
         std::to_string(static_cast<unsigned long long>(ticks.QuadPart) & 0xFFFFFFu) + ".tmp";
}

// The user's temporary folder with its trailing separator; "" with errno
// set when the system names none. Kept in UTF-16: a user name outside the
// file functions' code page must not make the folder unreachable.
std::wstring temporary_folder() {
  const DWORD needed = GetTempPathW(0, nullptr);
  if (needed == 0) {
    set_errno_from_last_error();
    return std::wstring();
  }
  std::wstring folder(needed, L'\0');
  const DWORD length = GetTempPathW(needed, &folder[0]);
  if (length == 0 || length >= needed) {
    set_errno_from_last_error();
    return std::wstring();
  }
  folder.resize(length);
  return folder;
}

}  // namespace

// ---- Shared with the output layer -------------------------------------------

void set_errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    default:
      errno = EIO;
      break;
  }
}

HANDLE create_unique_file(const std::wstring& directory, const char* prefix, DWORD share,
                          DWORD flags, std::string& name) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = unique_file_name(prefix);
    const std::wstring path = directory + std::wstring(candidate.begin(), candidate.end());
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    CREATE_NEW, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      name = candidate;
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  set_errno_from_last_error();
  return INVALID_HANDLE_VALUE;
}

namespace {

// A stream with the runtime's @p flags and fopen's @p mode over @p file,
// which it then owns (see stream_over).
OwnedFile stream_over_handle(HANDLE file, int flags, const char* mode) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return OwnedFile();
  }
  OwnedFile stream(_fdopen(descriptor, mode));
  if (!stream) {
    const int error_number = errno;
    _close(descriptor);
    errno = error_number;
  }
  return stream;
}

}  // namespace

OwnedFile stream_over(HANDLE file) {
  return stream_over_handle(file, _O_RDWR, "w+b");
}

FileIdentity identity_of_handle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    return FileIdentity{};
  }
  FileIdentity identity;
  identity.known = true;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  // Devices have no file information at all, so what has some is a file or
  // a folder.
  identity.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  identity.links = information.nNumberOfLinks;
  const std::uint64_t length =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  if (identity.regular && length > 0 && GetFileType(file) == FILE_TYPE_DISK) {
    identity.measured_length = static_cast<std::int64_t>(length);
  }
  return identity;
}

std::string directory_of(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) {
    return path.substr(0, separator + 1);
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.substr(0, 2);
  }
  return std::string();
}

bool is_reserved_device_name(const std::string& path) {
  const std::size_t separator = path.find_last_of("/\\:");
  std::string name = path.substr(separator == std::string::npos ? 0 : separator + 1);
  name = name.substr(0, name.find('.'));
  const std::size_t last = name.find_last_not_of(' ');
  name.erase(last == std::string::npos ? 0 : last + 1);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") {
    return true;
  }
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// ---- The file services ------------------------------------------------------

std::string staging_folder() {
  std::wstring folder = temporary_folder();
  while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/') &&
         folder[folder.size() - 2] != L':') {
    folder.pop_back();
  }
  return narrow(folder, file_code_page());
}

OwnedFile open_staging_file(LeftBehind*) {
  // The runtime's tmpfile puts its file in the root of the current drive,
  // where a user without administrator rights may not write. The user's own
  // temporary folder always takes it. Nobody else needs to open the file,
  // and the system deletes it when its handle closes: by fclose, or by the
  // end of the process, however it ends.
  const std::wstring folder = temporary_folder();
  if (folder.empty()) {
    return OwnedFile();
  }
  std::string name;
  const HANDLE file = create_unique_file(
      folder, "tavrelo-", 0, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name);
  return file == INVALID_HANDLE_VALUE ? OwnedFile() : stream_over(file);
}

OwnedFile open_input_file(const std::string& path) {
  return open_owned_file(path.c_str(), "rb");
}

OwnedFile open_if_plain(const std::string& path, bool& refused) {
  refused = false;
  if (is_reserved_device_name(path)) {
    refused = true;  // the console, a port: a device, whatever the folder holds
    return OwnedFile();
  }
  // The reparse point itself, never what it leads to; a pipe or a device
  // shows in the file's type.
  const HANDLE file = CreateFileW(
      wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return OwnedFile();
  }
  BY_HANDLE_FILE_INFORMATION information;
  const bool plain =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
          0;
  if (!plain) {
    CloseHandle(file);
    refused = true;
    return OwnedFile();
  }
  return stream_over_handle(file, _O_RDONLY, "rb");
}

OwnedFile open_slice(std::FILE* file, std::uint64_t offset, std::uint64_t) {
  // A handle of its own on the same file, which a rename over the name does
  // not reach, with a position of its own.
  const int descriptor = _fileno(file);
  const HANDLE original =
      descriptor < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (original == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return OwnedFile();
  }
  const HANDLE again =
      ReOpenFile(original, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (again == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return OwnedFile();
  }
  OwnedFile stream = stream_over_handle(again, _O_RDONLY, "rb");
  if (!stream) {
    return stream;
  }
  if (_fseeki64(stream.get(), static_cast<__int64>(offset), SEEK_SET) != 0) {
    return OwnedFile();
  }
  return stream;
}

OwnedFile open_standard_input_stream() {
  return OwnedFile();  // the runtime's own stream, in binary mode, serves
}

bool seek_stream(std::FILE* stream, std::int64_t offset, int whence) {
  // fseek takes a long, which has 32 bits here.
  return _fseeki64(stream, offset, whence) == 0;
}

std::int64_t tell_stream(std::FILE* stream) {
  return _ftelli64(stream);
}

bool stream_is_seekable(std::FILE* stream) {
  // Pipes and consoles report a position all the same; only a disk file
  // really has one.
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

FileIdentity identity_of_stream(std::FILE* stream) {
  const intptr_t file = _get_osfhandle(_fileno(stream));
  if (file == -1) {
    return FileIdentity{};
  }
  return identity_of_handle(reinterpret_cast<HANDLE>(file));
}

bool examine_path(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity{};
  // The runtime's stat has no inode on this system. Opening for attributes
  // alone succeeds whatever sharing the file's other users asked for, and
  // the backup flag lets a directory be opened too.
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return errno == ENOENT;
  }
  identity = identity_of_handle(file);
  CloseHandle(file);
  return true;
}

const char* path_separators() {
  return "/\\";
}

bool stream_is_directory(std::FILE* stream) {
  const intptr_t file = _get_osfhandle(_fileno(stream));
  BY_HANDLE_FILE_INFORMATION information;
  return file != -1 &&
         GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &information) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool stream_is_terminal(std::FILE* stream) {
  // _isatty is true for the NUL device too; only a console has a mode.
  const intptr_t file = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return file != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(file), &mode) != 0;
}

void use_binary_mode(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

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
