// A fault injector for the built tool, loaded with LD_PRELOAD: it stands in
// front of the C library's file calls and makes the Nth call of a named
// function fail, come back short, or meet a signal just before it, so that
// a test can fail every call of a run in turn.
//
// Set in the environment of the run:
//   TAVRELO_FAULTS        "FUNCTION:N:FAULT[,FUNCTION:N:FAULT...]": the Nth
//                         call of FUNCTION (counted from 1; "*" for every
//                         call) gets FAULT: an errno name (EIO, ENOSPC,
//                         EACCES, EINTR, EPERM, EOPNOTSUPP, EINVAL, ...) for which
//                         the call fails without being made ("close" is
//                         made first, as the system's own would be), "short"
//                         for a read or write of half the bytes asked for,
//                         SIGINT / SIGKILL, raised just before the call is
//                         made, SIGINT-after, raised just after it returns
//                         (opens only: the moment a new file exists),
//                         "slow": the call is made, 30 ms late (work that a
//                         person waits for, without a larger input), or
//                         SIGINT-meanwhile (linkat, renameat, rename,
//                         unlink, unlinkat, mkdir): on a thread that leaves
//                         interruptions to another (one that blocks SIGINT),
//                         SIGINT is raised just before the call, and the call
//                         waits (a second at most) until the handler on the
//                         other thread begins removing a folder, or raises
//                         the signal again to end the process, which in turn
//                         waits until the call is made: the call lands in the
//                         middle of what the interruption removes, or after
//                         it, as a thread of several at once may by chance. With
//                         "*" the first such call gets it. FUNCTION
//                         "tmpfile" stands for the opens that ask for a file
//                         without a name (O_TMPFILE).
//   TAVRELO_FAULTS_COUNT  a file to which each function's number of calls is
//                         appended when the run ends ("read 12").
//   TAVRELO_FAULTS_LOG    a file to which a line is appended for each fault
//                         that fires ("read 3 EIO").
//
// Only the tool's own files count: calls on descriptors 0, 1 and 2 (the
// console and the standard streams) are passed through uncounted.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>  // pthread_sigmask
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>  // nanosleep
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The functions this library stands in front of, in one table.
enum Function {
  F_OPEN,
  F_OPENAT,
  F_TMPFILE,
  F_READ,
  F_WRITE,
  F_LSEEK,
  F_CLOSE,
  F_STAT,
  F_LSTAT,
  F_FSTAT,
  F_ACCESS,
  F_READLINK,
  F_LINKAT,
  F_RENAMEAT,
  F_RENAME,
  F_RENAMEAT2,
  F_UNLINK,
  F_UNLINKAT,
  F_FCHMOD,
  F_FCHOWN,
  F_PREAD,
  F_MKDIR,
  FUNCTION_COUNT
};
const char* const FUNCTION_NAMES[FUNCTION_COUNT] = {
    "open",   "openat",   "tmpfile", "read",     "write",  "lseek",    "close",  "stat",
    "lstat",  "fstat",    "access",  "readlink", "linkat", "renameat", "rename", "renameat2",
    "unlink", "unlinkat", "fchmod",  "fchown",   "pread",  "mkdir"};

enum FaultKind {
  KIND_ERRNO,
  KIND_SHORT,
  KIND_SIGNAL,
  KIND_SIGNAL_AFTER,
  KIND_SIGNAL_MEANWHILE,
  KIND_SLOW
};

constexpr useconds_t SLOW_CALL_US = 30000;  // how late a "slow" call is made

struct Fault {
  int function = -1;
  long occurrence = 0;  // 0: every call
  FaultKind kind = KIND_ERRNO;
  int value = 0;  // the errno or the signal
  char text[16] = {};
};
constexpr int MAX_FAULTS = 8;
Fault faults[MAX_FAULTS];
int fault_count = 0;
// Counted from every thread of a run (-j): each call gets a number of its own.
std::atomic<long> calls[FUNCTION_COUNT];
bool configured = false;

struct Name {
  const char* text;
  int value;
};
const Name ERRNO_NAMES[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC},         {"EACCES", EACCES},
                            {"EINTR", EINTR},   {"EPERM", EPERM},           {"EROFS", EROFS},
                            {"EDQUOT", EDQUOT}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EMFILE", EMFILE},
                            {"ENOMEM", ENOMEM}, {"EFBIG", EFBIG},           {"EBADF", EBADF},
                            {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}};

template <typename Pointer>
Pointer real(const char* name) {
  return reinterpret_cast<Pointer>(dlsym(RTLD_NEXT, name));
}

void append_line(const char* path, const char* line) {
  static auto real_open = real<int (*)(const char*, int, ...)>("open");
  static auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
  static auto real_close = real<int (*)(int)>("close");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const ssize_t ignored = real_write(fd, line, std::strlen(line));
    (void)ignored;
    real_close(fd);
  }
}

void configure() {
  if (configured) {
    return;
  }
  configured = true;
  const char* recipe = std::getenv("TAVRELO_FAULTS");
  if (recipe == nullptr) {
    return;
  }
  char copy[512];
  std::snprintf(copy, sizeof copy, "%s", recipe);
  char* save = nullptr;
  for (char* item = strtok_r(copy, ",", &save); item != nullptr && fault_count < MAX_FAULTS;
       item = strtok_r(nullptr, ",", &save)) {
    char* inner = nullptr;
    const char* function = strtok_r(item, ":", &inner);
    const char* occurrence = strtok_r(nullptr, ":", &inner);
    const char* kind = strtok_r(nullptr, ":", &inner);
    if (function == nullptr || occurrence == nullptr || kind == nullptr) {
      continue;
    }
    Fault fault;
    for (int f = 0; f < FUNCTION_COUNT; ++f) {
      if (std::strcmp(function, FUNCTION_NAMES[f]) == 0) {
        fault.function = f;
      }
    }
    fault.occurrence = std::strcmp(occurrence, "*") == 0 ? 0 : std::atol(occurrence);
    std::snprintf(fault.text, sizeof fault.text, "%s", kind);
    if (std::strcmp(kind, "short") == 0) {
      fault.kind = KIND_SHORT;
    } else if (std::strcmp(kind, "SIGINT-meanwhile") == 0) {
      fault.kind = KIND_SIGNAL_MEANWHILE;
      fault.value = SIGINT;
    } else if (std::strcmp(kind, "slow") == 0) {
      fault.kind = KIND_SLOW;
    } else if (std::strcmp(kind, "SIGINT-after") == 0) {
      fault.kind = KIND_SIGNAL_AFTER;
      fault.value = SIGINT;
    } else if (std::strcmp(kind, "SIGINT") == 0 || std::strcmp(kind, "SIGKILL") == 0) {
      fault.kind = KIND_SIGNAL;
      fault.value = kind[3] == 'I' ? SIGINT : SIGKILL;
    } else {
      for (const Name& name : ERRNO_NAMES) {
        if (std::strcmp(kind, name.text) == 0) {
          fault.value = name.value;
        }
      }
      if (fault.value == 0) {
        continue;
      }
    }
    if (fault.function >= 0) {
      faults[fault_count++] = fault;
    }
  }
}

// Counts a call of @p function and returns the fault it gets, if any.
const Fault* next_call(Function function) {
  configure();
  const long number = ++calls[function];
  for (int i = 0; i < fault_count; ++i) {
    const Fault& fault = faults[i];
    if (fault.function == function && (fault.occurrence == 0 || fault.occurrence == number)) {
      return &fault;
    }
  }
  return nullptr;
}

void note_fired(const Fault& fault) {
  const char* log = std::getenv("TAVRELO_FAULTS_LOG");
  if (log != nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %ld %s\n", FUNCTION_NAMES[fault.function],
                  calls[fault.function].load(), fault.text);
    append_line(log, line);
  }
}

// How far a SIGINT-meanwhile fault has come: not fired, the signal raised,
// the handler at a folder's removal, the call made.
enum MeanwhileStage { MEANWHILE_NONE, MEANWHILE_RAISED, MEANWHILE_REMOVING, MEANWHILE_MADE };
std::atomic<int> meanwhile_stage{MEANWHILE_NONE};
// Whether the calling thread's call is the one the fault holds.
thread_local bool meanwhile_call = false;

// Waits until the fault has come to @p stage, a second at most (the other
// side may never come there: a run that holds the signal back while the
// call is made). Only calls a signal handler may make.
void wait_for_stage(int stage) {
  for (int waited = 0; waited < 1000 && meanwhile_stage.load() < stage; ++waited) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

bool blocks_signal(int signal_number) {
  sigset_t mask;
  return pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal_number) == 1;
}

// A SIGINT-meanwhile fault, before its call: on a thread that blocks the
// signal, the first time only.
void signal_meanwhile(const Fault& fault) {
  int expected = MEANWHILE_NONE;
  if (!blocks_signal(fault.value) ||
      !meanwhile_stage.compare_exchange_strong(expected, MEANWHILE_RAISED)) {
    return;
  }
  const int error_number = errno;
  meanwhile_call = true;
  note_fired(fault);
  kill(getpid(), fault.value);
  wait_for_stage(MEANWHILE_REMOVING);
  errno = error_number;
}

// After a call: one that a SIGINT-meanwhile fault held is made now.
void made_meanwhile() {
  if (meanwhile_call) {
    meanwhile_call = false;
    meanwhile_stage.store(MEANWHILE_MADE);
  }
}

// What the call should do before (or instead of) being made: true when it
// must fail at once with errno set.
bool fails_now(const Fault* fault, bool is_close = false) {
  if (fault == nullptr || fault->kind == KIND_SHORT || fault->kind == KIND_SIGNAL_AFTER) {
    return false;
  }
  if (fault->kind == KIND_SIGNAL_MEANWHILE) {
    signal_meanwhile(*fault);
    return false;
  }
  note_fired(*fault);
  if (fault->kind == KIND_SLOW) {
    usleep(SLOW_CALL_US);
    return false;
  }
  if (fault->kind == KIND_SIGNAL) {
    // To the process, as a user's Ctrl-C comes: a thread of several that
    // leaves interruptions to another would hold a signal of its own.
    kill(getpid(), fault->value);
    return false;
  }
  if (is_close) {
    return false;  // made first; the failure comes after
  }
  errno = fault->value;
  return true;
}

bool own_descriptor(int fd) {
  return fd > 2;
}

__attribute__((destructor)) void write_counts() {
  const char* path = std::getenv("TAVRELO_FAULTS_COUNT");
  if (path == nullptr) {
    return;
  }
  char text[1024] = {};
  std::size_t used = 0;
  for (int f = 0; f < FUNCTION_COUNT; ++f) {
    const int n = std::snprintf(text + used, sizeof text - used, "%s %ld\n", FUNCTION_NAMES[f],
                                calls[f].load());
    used += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  append_line(path, text);
}

mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, unsigned))
             : 0;
}

// Raises the signal of a fault that comes just after its call, keeping the
// call's errno for the caller.
void signal_after(const Fault* fault) {
  if (fault != nullptr && fault->kind == KIND_SIGNAL_AFTER) {
    const int error_number = errno;
    note_fired(*fault);
    kill(getpid(), fault->value);
    errno = error_number;
  }
}

int do_open(const char* real_name, const char* path, int flags, mode_t mode) {
  static auto real_open = real<int (*)(const char*, int, ...)>("open");
  static auto real_open64 = real<int (*)(const char*, int, ...)>("open64");
  const Fault* fault = next_call((flags & O_TMPFILE) == O_TMPFILE ? F_TMPFILE : F_OPEN);
  if (fails_now(fault)) {
    return -1;
  }
  const int opened =
      (std::strcmp(real_name, "open") == 0 ? real_open : real_open64)(path, flags, mode);
  signal_after(fault);
  return opened;
}

int do_openat(const char* real_name, int dirfd, const char* path, int flags, mode_t mode) {
  static auto real_openat = real<int (*)(int, const char*, int, ...)>("openat");
  static auto real_openat64 = real<int (*)(int, const char*, int, ...)>("openat64");
  const Fault* fault = next_call((flags & O_TMPFILE) == O_TMPFILE ? F_TMPFILE : F_OPENAT);
  if (fails_now(fault)) {
    return -1;
  }
  const int opened = (std::strcmp(real_name, "openat") == 0 ? real_openat : real_openat64)(
      dirfd, path, flags, mode);
  signal_after(fault);
  return opened;
}

ssize_t do_transfer(Function function, int fd, void* buffer, size_t count) {
  static auto real_read = real<ssize_t (*)(int, void*, size_t)>("read");
  static auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (own_descriptor(fd)) {
    const Fault* fault = next_call(function);
    if (fails_now(fault)) {
      return -1;
    }
    if (fault != nullptr && fault->kind == KIND_SHORT && count > 1) {
      note_fired(*fault);
      count /= 2;
    }
  }
  return function == F_READ ? real_read(fd, buffer, count) : real_write(fd, buffer, count);
}

// A read at an offset (pread, pread64), faulted as read is.
ssize_t do_positional(const char* real_name, int fd, void* buffer, size_t count, off_t offset) {
  static auto real_pread = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  static auto real_pread64 = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (own_descriptor(fd)) {
    const Fault* fault = next_call(F_PREAD);
    if (fails_now(fault)) {
      return -1;
    }
    if (fault != nullptr && fault->kind == KIND_SHORT && count > 1) {
      note_fired(*fault);
      count /= 2;
    }
  }
  return (std::strcmp(real_name, "pread") == 0 ? real_pread : real_pread64)(fd, buffer, count,
                                                                            offset);
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return do_positional("pread", fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return do_positional("pread64", fd, buffer, count, offset);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_open("open64", path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_openat("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return do_openat("openat64", dirfd, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
  return do_transfer(F_READ, fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  return do_transfer(F_WRITE, fd, const_cast<void*>(buffer), count);
}

off_t lseek(int fd, off_t offset, int whence) {
  static auto real_lseek = real<off_t (*)(int, off_t, int)>("lseek");
  if (own_descriptor(fd) && fails_now(next_call(F_LSEEK))) {
    return -1;
  }
  return real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
  static auto real_lseek64 = real<off64_t (*)(int, off64_t, int)>("lseek64");
  if (own_descriptor(fd) && fails_now(next_call(F_LSEEK))) {
    return -1;
  }
  return real_lseek64(fd, offset, whence);
}

int close(int fd) {
  static auto real_close = real<int (*)(int)>("close");
  if (!own_descriptor(fd)) {
    return real_close(fd);
  }
  const Fault* fault = next_call(F_CLOSE);
  fails_now(fault, true);
  const int closed = real_close(fd);
  if (fault != nullptr && fault->kind == KIND_ERRNO) {
    errno = fault->value;
    return -1;
  }
  return closed;
}

#define PATH_CALL(NAME, FUNCTION, SIGNATURE, ARGUMENTS)    \
  int NAME SIGNATURE {                                     \
    static auto real_call = real<int(*) SIGNATURE>(#NAME); \
    if (fails_now(next_call(FUNCTION))) {                  \
      return -1;                                           \
    }                                                      \
    const int made = real_call ARGUMENTS;                  \
    made_meanwhile();                                      \
    return made;                                           \
  }

PATH_CALL(stat, F_STAT, (const char* path, struct stat* status), (path, status))
PATH_CALL(stat64, F_STAT, (const char* path, struct stat64* status), (path, status))
PATH_CALL(lstat, F_LSTAT, (const char* path, struct stat* status), (path, status))
PATH_CALL(lstat64, F_LSTAT, (const char* path, struct stat64* status), (path, status))
PATH_CALL(access, F_ACCESS, (const char* path, int mode), (path, mode))
PATH_CALL(linkat, F_LINKAT, (int from_dir, const char* from, int to_dir, const char* to, int flags),
          (from_dir, from, to_dir, to, flags))
PATH_CALL(renameat, F_RENAMEAT, (int from_dir, const char* from, int to_dir, const char* to),
          (from_dir, from, to_dir, to))
PATH_CALL(rename, F_RENAME, (const char* from, const char* to), (from, to))
PATH_CALL(renameat2, F_RENAMEAT2,
          (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),
          (from_dir, from, to_dir, to, flags))
PATH_CALL(unlink, F_UNLINK, (const char* path), (path))
PATH_CALL(unlinkat, F_UNLINKAT, (int dir, const char* path, int flags), (dir, path, flags))
PATH_CALL(mkdir, F_MKDIR, (const char* path, mode_t mode), (path, mode))

// A SIGINT-meanwhile fault's handler waits here for the call it let through.
void meanwhile_in_handler() {
  int expected = MEANWHILE_RAISED;
  if (meanwhile_stage.compare_exchange_strong(expected, MEANWHILE_REMOVING)) {
    wait_for_stage(MEANWHILE_MADE);
  }
}

// Neither counted nor faulted: a folder's removal, and the signal raised
// again at the end of the handler, are where a SIGINT-meanwhile fault's
// handler waits.
int rmdir(const char* path) {
  static auto real_rmdir = real<int (*)(const char*)>("rmdir");
  meanwhile_in_handler();
  return real_rmdir(path);
}

int raise(int signal_number) {
  static auto real_raise = real<int (*)(int)>("raise");
  meanwhile_in_handler();
  return real_raise(signal_number);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  static auto real_readlink = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  if (fails_now(next_call(F_READLINK))) {
    return -1;
  }
  return real_readlink(path, buffer, size);
}

int fstat(int fd, struct stat* status) {
  static auto real_fstat = real<int (*)(int, struct stat*)>("fstat");
  if (own_descriptor(fd) && fails_now(next_call(F_FSTAT))) {
    return -1;
  }
  return real_fstat(fd, status);
}

int fstat64(int fd, struct stat64* status) {
  static auto real_fstat64 = real<int (*)(int, struct stat64*)>("fstat64");
  if (own_descriptor(fd) && fails_now(next_call(F_FSTAT))) {
    return -1;
  }
  return real_fstat64(fd, status);
}

int fchmod(int fd, mode_t mode) {
  static auto real_fchmod = real<int (*)(int, mode_t)>("fchmod");
  if (fails_now(next_call(F_FCHMOD))) {
    return -1;
  }
  return real_fchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  static auto real_fchown = real<int (*)(int, uid_t, gid_t)>("fchown");
  if (fails_now(next_call(F_FCHOWN))) {
    return -1;
  }
  return real_fchown(fd, owner, group);
}

}  // extern "C"
