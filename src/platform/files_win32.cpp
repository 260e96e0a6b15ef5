// Windows file services: staging files in the user's temporary folder,
// 64-bit positioning through the runtime's *i64 calls, file identity from
// the volume serial number and file index, and outputs written beside their
// name and moved over it by MoveFileExW.
//
// Paths arrive in the code page of the file functions, exactly as fopen
// takes them, and are widened here so that every function reaches the same
// file that fopen would.
#include "platform/files.h"

#include <windows.h>  // CreateFileW, GetFileInformationByHandle, GetFileType, MoveFileExW, GetTempPathW

#include <fcntl.h>  // _O_RDWR, _O_BINARY
#include <io.h>     // _open_osfhandle, _get_osfhandle, _close
#include <cerrno>
#include <cstdio>   // _fdopen, _fseeki64, _ftelli64, _fileno
#include <cstring>  // strerror
#include <string>

namespace {

// How often a fresh unique name is tried before giving up.
constexpr int NAME_ATTEMPTS = 100;

// ---- Conversions ------------------------------------------------------------

// @p path in UTF-16, read in the code page that fopen uses for its names.
std::wstring wide_path(const std::string& path) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int size = static_cast<int>(path.size());
  const int length = MultiByteToWideChar(code_page, 0, path.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(code_page, 0, path.data(), size, &wide[0], length);
  }
  return wide;
}

// Sets errno to the nearest match for the system's last error, so that the
// callers' messages give a reason as the runtime's own calls would.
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

// ---- Creating files ---------------------------------------------------------

// A file name that no other run, and no earlier call of this one, uses: the
// process id, a counter and the performance counter. Creation with
// CREATE_NEW still guards against a name that exists by chance.
std::string unique_file_name(const char* prefix) {
  static unsigned long counter = 0;
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter) + "-" +
         std::to_string(static_cast<unsigned long long>(ticks.QuadPart) & 0xFFFFFFu) + ".tmp";
}

// Creates a new file under a unique name in @p directory (empty or ending
// in a separator), opened for reading and writing with @p share and
// @p flags, and stores the name it got (without the directory) in @p name.
// Returns INVALID_HANDLE_VALUE with errno set on failure.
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

// A buffered stream for update in binary mode over @p file, which it then
// owns. Closes @p file and returns null when the runtime cannot take it.
std::FILE* stream_over(HANDLE file) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "w+b");
  if (stream == nullptr) {
    const int error_number = errno;
    _close(descriptor);
    errno = error_number;
  }
  return stream;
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

// ---- Identity ---------------------------------------------------------------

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
  return identity;
}

// The directory part of @p path with its trailing separator, a bare drive
// ("C:"), or "" for a name in the current directory.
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

// Whether the last component of @p path is one of the names that Windows
// keeps for its devices (CON, NUL, COM1, ...), whatever extension follows
// ("con.bin" is the console too). Such a name is opened as the device.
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

}  // namespace

std::FILE* open_staging_file() {
  // The runtime's tmpfile puts its file in the root of the current drive,
  // where a user without administrator rights may not write. The user's own
  // temporary folder always takes it. Nobody else needs to open the file,
  // and the system deletes it when its handle closes: by fclose, or by the
  // end of the process, however it ends.
  const std::wstring folder = temporary_folder();
  if (folder.empty()) {
    return nullptr;
  }
  std::string name;
  const HANDLE file = create_unique_file(
      folder, "tavrelo-", 0, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, name);
  return file == INVALID_HANDLE_VALUE ? nullptr : stream_over(file);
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

FileIdentity identity_of_path(const std::string& path) {
  // The runtime's stat has no inode on this system. Opening for attributes
  // alone succeeds whatever sharing the file's other users asked for, and
  // the backup flag lets a directory be opened too.
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return FileIdentity{};
  }
  const FileIdentity identity = identity_of_handle(file);
  CloseHandle(file);
  return identity;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

const char* path_separators() {
  return "/\\";
}

bool stream_is_terminal(std::FILE* stream) {
  // _isatty is true for the NUL device too; only a console has a mode.
  const intptr_t file = _get_osfhandle(_fileno(stream));
  DWORD mode = 0;
  return file != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(file), &mode) != 0;
}

std::string typed_output_path(const std::string& line) {
  // A path dragged into the console comes in double quotes, which no
  // Windows name can hold.
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
    return line.substr(1, line.size() - 2);
  }
  return line;
}

// ---- OutputFile --------------------------------------------------------------

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  if (path.empty()) {
    return refuse(ENOENT);
  }
  if (is_reserved_device_name(path)) {
    return open_in_place(path, "");
  }
  const std::wstring wide = wide_path(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    if (same_file(identity_of_path(path), input)) {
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
      return open_in_place(path, "");
    }
    if (several_names || link) {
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
    return exists ? open_held_in_place(path) : open_in_place(path, path);
  }
  std::FILE* stream = stream_over(file);
  if (stream == nullptr) {
    const int error_number = errno;
    DeleteFileW(wide_path(directory + name).c_str());
    return refuse(error_number);
  }
  active_ = true;
  stream_ = stream;
  final_path_ = path;
  temporary_path_ = directory + name;
  removable_ = temporary_path_;
  replaces_existing_ = exists;
  return true;
}

bool OutputFile::open_in_place(const std::string& path, const std::string& created_path) {
  // Deletion is shared so that an interruption can remove a file created
  // here while this process still holds it open.
  const bool creates = !created_path.empty();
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
  std::FILE* stream = stream_over(file);
  if (stream == nullptr) {
    return refuse(errno);
  }
  active_ = true;
  stream_ = stream;
  in_place_ = true;
  created_in_place_ = creates;
  final_path_ = path;
  removable_ = creates ? path : std::string();
  return true;
}

bool OutputFile::move_into_place() {
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed && rename_temporary();
}

bool OutputFile::rename_temporary() {
  if (temporary_path_.empty() ||
      MoveFileExW(wide_path(temporary_path_).c_str(), wide_path(final_path_).c_str(),
                  MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  set_errno_from_last_error();
  return false;
}

void OutputFile::remove_path(const std::string& path) {
  DeleteFileW(wide_path(path).c_str());
}

void use_binary_mode(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}
