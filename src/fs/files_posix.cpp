// POSIX file services. The files the tool opens itself are opened here with
// the system's calls and read and written through descriptor streams
// (descriptor_stream_posix.h).
#include "fs/files.h"

#include <fcntl.h>     // open, openat, linkat, O_*, AT_*
#include <limits.h>    // PATH_MAX
#include <sys/stat.h>  // fstat, stat
#include <time.h>      // clock_gettime
#include <unistd.h>    // access, close, getpid, isatty, lseek, readlink, unlinkat

#include <atomic>
#include <cerrno>
#include <cstdlib>  // getenv

#include "fs/anonymous_file_posix.h"
#include "fs/descriptor_stream_posix.h"
#include "fs/file_calls_posix.h"
#include "fs/file_identity_posix.h"
#include "fs/fresh_names.h"

namespace {

// The letters of the part of a name that makes it fresh.
constexpr char NAME_LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t FRESH_LETTERS = 6;

// The folder for staging files: $TMPDIR when set and not empty, else /tmp.
std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

// Six letters that no other run is likely to pick at the same moment: the
// clock, the process and a counter, stirred.
std::string fresh_letters() {
  // One count for the threads of a run, so that no two calls stir alike.
  static std::atomic<unsigned long long> calls{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long bits = (calls.fetch_add(1) + 1) * 6364136223846793005ULL +
                            static_cast<unsigned long long>(now.tv_nsec) +
                            (static_cast<unsigned long long>(getpid()) << 20) +
                            1442695040888963407ULL;
  bits ^= bits >> 29;
  std::string letters;
  for (std::size_t i = 0; i < FRESH_LETTERS; ++i) {
    letters += NAME_LETTERS[bits % (sizeof NAME_LETTERS - 1)];
    bits /= sizeof NAME_LETTERS - 1;
  }
  return letters;
}

// Whether a file without a name can be linked in through the name the
// system gives its descriptor (/proc mounted). Asked once a run.
bool descriptor_links_work(int descriptor) {
  static const bool work = access(descriptor_link(descriptor).c_str(), F_OK) == 0;
  return work;
}

}  // namespace

// ---- Shared with the output layer -------------------------------------------

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int create_named_file(int folder, const char* prefix, std::string& name) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = prefix + fresh_letters();
    const int descriptor = retrying([&] {
      return openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    0600);
    });
    if (descriptor >= 0) {
      name = candidate;
      return descriptor;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;  // errno is EEXIST
}

int create_temporary_file(int folder, const char* prefix, bool linkable, std::string& name,
                          const std::function<void()>& before_named) {
  name.clear();
  int descriptor = open_anonymous_file(folder);
  if (descriptor >= 0 && linkable && !descriptor_links_work(descriptor)) {
    close(descriptor);  // no name to link it in through at the end
    descriptor = -1;
  }
  if (descriptor >= 0) {
    return descriptor;
  }
  if (before_named) {
    before_named();
  }
  return create_named_file(folder, prefix, name);
}

bool link_under_fresh_name(const std::string& source, int folder, std::string& name,
                           const std::function<void(const std::string&)>& before_each) {
  // linkat cannot replace a name, so a name of our own is found first.
  // AT_SYMLINK_FOLLOW through /proc works for everyone; AT_EMPTY_PATH would
  // need a capability.
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string candidate = fresh_link_name();
    if (before_each) {
      before_each(candidate);
    }
    if (retrying([&] {
          return linkat(AT_FDCWD, source.c_str(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW);
        }) == 0) {
      name = candidate;
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;  // errno is EEXIST
}

bool remove_name(int folder, const std::string& name) {
  return retrying([&] { return unlinkat(folder, name.c_str(), 0); }) == 0;
}

bool read_link(const std::string& path, std::string& target) {
  // A name the system would follow fits in PATH_MAX; one byte more tells a
  // longer one.
  char buffer[PATH_MAX + 1];
  const ssize_t length = retrying([&] { return readlink(path.c_str(), buffer, sizeof buffer); });
  if (length < 0) {
    return false;
  }
  if (static_cast<std::size_t>(length) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// ---- The file services ------------------------------------------------------

std::string staging_folder() {
  return temporary_folder();
}

OwnedFile open_staging_file(LeftBehind* left_behind) {
  const std::string folder_path = temporary_folder();
  const int folder = open_folder(folder_path);
  if (folder < 0) {
    return OwnedFile();
  }
  // Without files that have no name: a named one, whose name goes at once.
  std::string name;
  const int descriptor = create_temporary_file(folder, "tavrelo-", false, name);
  if (descriptor >= 0 && !name.empty() && !remove_name(folder, name) && left_behind != nullptr) {
    // The file still serves; only its name stays where it should not.
    left_behind->path = folder_path + "/" + name;
    left_behind->error_number = errno;
  }
  const int error_number = errno;
  close(folder);
  if (descriptor < 0) {
    errno = error_number;
    return OwnedFile();
  }
  return stream_over_descriptor(descriptor, "wb+");
}

OwnedFile open_input_file(const std::string& path) {
  const int descriptor =
      retrying([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (descriptor < 0) {
    return OwnedFile();
  }
  return stream_over_descriptor(descriptor, "rb");
}

OwnedFile open_if_plain(const std::string& path, bool& refused) {
  refused = false;
  // O_NONBLOCK: a FIFO opens at once rather than waiting for a writer, and
  // is then refused by what fstat says, as a device is; a link is refused
  // by the open itself (ELOOP).
  const int descriptor = retrying([&] {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  });
  if (descriptor < 0) {
    refused = errno == ELOOP;
    return OwnedFile();
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    const int error_number = errno;
    close(descriptor);
    errno = error_number;
    return OwnedFile();
  }
  if (!S_ISREG(status.st_mode)) {
    close(descriptor);
    refused = true;
    return OwnedFile();
  }
  // A regular file never waits: its reads are made as any other file's.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) {
    fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  }
  return stream_over_descriptor(descriptor, "rb");
}

OwnedFile open_slice(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
  const int descriptor = fcntl(fileno(file), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (descriptor < 0) {
    return OwnedFile();
  }
  return slice_over_descriptor(descriptor, offset, length);
}

OwnedFile open_standard_input_stream() {
  const int descriptor = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (descriptor < 0) {
    return OwnedFile();
  }
  return stream_over_descriptor(descriptor, "rb");
}

bool seek_stream(std::FILE* stream, std::int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t tell_stream(std::FILE* stream) {
  return static_cast<std::int64_t>(ftello(stream));
}

bool stream_is_seekable(std::FILE* stream) {
  // A device seeks and says it is 0 bytes long, and so does a file of
  // /proc; only a regular file that reports a length has one.
  const int descriptor = fileno(stream);
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
         lseek(descriptor, 0, SEEK_CUR) >= 0;
}

FileIdentity identity_of_stream(std::FILE* stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) {
    return FileIdentity{};
  }
  return identity_from(status);
}

bool examine_path(const std::string& path, FileIdentity& identity) {
  identity = FileIdentity{};
  struct stat status;
  if (retrying([&] { return stat(path.c_str(), &status); }) == 0) {
    identity = identity_from(status);
    return true;
  }
  return errno == ENOENT;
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
