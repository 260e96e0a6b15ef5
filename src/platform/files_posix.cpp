// POSIX file services.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>  // stat, fstat, fchmod, umask
#include <unistd.h>    // access, close, lseek, unlink
#include <cerrno>
#include <cstdlib>  // mkstemp

namespace {

FileIdentity identity_from(const struct stat& status) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

// The directory part of @p path with its trailing separator, or "" for a
// name in the current directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The permissions a file created by fopen would get.
mode_t default_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::FILE* open_staging_file() {
  // tmpfile unlinks its file at once, so it vanishes however the process ends.
  return std::tmpfile();
}

bool seek_stream(std::FILE* stream, std::int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t tell_stream(std::FILE* stream) {
  return static_cast<std::int64_t>(ftello(stream));
}

bool stream_is_seekable(std::FILE* stream) {
  return lseek(fileno(stream), 0, SEEK_CUR) >= 0;
}

FileIdentity identity_of_stream(std::FILE* stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) {
    return FileIdentity{};
  }
  return identity_from(status);
}

FileIdentity identity_of_path(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    return FileIdentity{};
  }
  return identity_from(status);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

const char* path_separators() {
  return "/";
}

std::FILE* open_output_file(const std::string& path) {
  return std::fopen(path.c_str(), "wb+");
}

std::FILE* open_replacement_file(const std::string& final_path, std::string& temporary_path) {
  struct stat status;
  if (stat(final_path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return nullptr;
    }
    if (access(final_path.c_str(), W_OK) != 0) {
      return nullptr;
    }
  }
  std::string pattern = directory_of(final_path) + ".tavrelo-XXXXXX";
  const int descriptor = mkstemp(&pattern[0]);
  if (descriptor < 0) {
    return nullptr;
  }
  // mkstemp creates the file for its owner alone; the result should carry
  // the permissions any new file of the user gets.
  fchmod(descriptor, default_file_mode());
  std::FILE* stream = fdopen(descriptor, "wb+");
  if (stream == nullptr) {
    const int error_number = errno;
    close(descriptor);
    unlink(pattern.c_str());
    errno = error_number;
    return nullptr;
  }
  temporary_path = pattern;
  return stream;
}

bool commit_replacement_file(const std::string& temporary_path, const std::string& final_path) {
  return std::rename(temporary_path.c_str(), final_path.c_str()) == 0;
}

void remove_file(const std::string& path) {
  unlink(path.c_str());
}

void use_binary_mode(std::FILE*) {
  // POSIX streams never translate line ends.
}
