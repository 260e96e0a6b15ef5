// POSIX file services.
#include "platform/files.h"

#include <sys/stat.h>  // fstat
#include <unistd.h>    // close, isatty, lseek, unlink
#include <cerrno>
#include <cstdlib>  // getenv, mkstemp

#include "platform/anonymous_file_posix.h"
#include "platform/file_identity_posix.h"

namespace {

// The folder for staging files: $TMPDIR when set and not empty, else /tmp.
std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

}  // namespace

std::string staging_folder() {
  return temporary_folder();
}

OwnedFile open_staging_file() {
  const std::string folder = temporary_folder();
  int descriptor = open_anonymous_file(folder);
  if (descriptor < 0) {
    // Without anonymous files: a named one, whose name goes at once.
    std::string pattern = folder + "/tavrelo-XXXXXX";
    descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) {
      return OwnedFile();
    }
    unlink(pattern.c_str());
  }
  OwnedFile stream(fdopen(descriptor, "wb+"));
  if (!stream) {
    const int error_number = errno;
    close(descriptor);
    errno = error_number;
  }
  return stream;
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

const char* path_separators() {
  return "/";
}

bool stream_is_directory(std::FILE* stream) {
  struct stat status;
  return fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode);
}

bool stream_is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

void use_binary_mode(std::FILE*) {
  // POSIX streams never translate line ends.
}
