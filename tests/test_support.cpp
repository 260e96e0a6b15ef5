#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>  // setgroups
#include <libdeflate.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

const char* const CLOSING_AND_PAUSE =
    "\n\nAll done.  Off to your mischief now...\nPress any key to continue . . . \n";

const std::string MENU =
    "Target Game:\n2:\tGE,BK, etc...\n3:\tPerfect Dark\n\npress [spacebar] to quit\n";

const std::string INPUT_PROMPT = "\nYour binary please? ";
const std::string OUTPUT_PROMPT = "\noutput file? ";
const std::string PAUSE_TEXT = "Press any key to continue . . . ";

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tavrelo-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create a scratch folder");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool file_exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* handle = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(handle)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(handle);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::size_t length, unsigned seed) {
  Bytes data(length);
  unsigned state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return data;
}

Bytes text_like_bytes(std::size_t length) {
  static const char* const words[] = {"level ", "sprite ", "ROM ", "texture ", "0x11 ", "map\n"};
  Bytes data;
  for (std::size_t i = 0; data.size() < length; ++i) {
    const std::string word = words[(i * 7 + i / 3) % 6];
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(length);
  return data;
}

Bytes varied_text(std::size_t length, unsigned seed) {
  static const char* const words[] = {"sprite", "texture", "level", "map",    "0x1172",
                                      "ROM",    "palette", "bank",  "offset", "\n"};
  const Bytes picks = random_bytes(length, seed);
  Bytes data;
  for (std::size_t i = 0; data.size() < length; ++i) {
    const std::string word =
        std::string(words[picks[i] % 10]) + " " + std::to_string(picks[i] % 37) + " ";
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(length);
  return data;
}

Bytes zlib_compress(const Bytes& data, int level) {
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  Bytes out(length);
  if (compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(length);
  return out;
}

Bytes make_container(const Bytes& data, unsigned char mark) {
  const Bytes stream = zlib_compress(data, 9);
  Bytes container = {0x11, mark};
  if (mark == 0x73) {
    container.push_back(static_cast<unsigned char>(data.size() >> 16));
    container.push_back(static_cast<unsigned char>(data.size() >> 8));
    container.push_back(static_cast<unsigned char>(data.size()));
  }
  container.insert(container.end(), stream.begin() + 2, stream.end() - 4);
  return container;
}

Bytes deflate_raw(const Bytes& data, int level, int strategy) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("deflate did not finish");
  }
  return out;
}

Bytes zlib_deflate(const Bytes& data) {
  const Bytes stream = zlib_compress(data, 9);
  return Bytes(stream.begin() + 2, stream.end() - 4);
}

Bytes libdeflate_deflate(const Bytes& data, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) {
    throw std::runtime_error("libdeflate_alloc_compressor failed");
  }
  Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
  const std::size_t length =
      libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  if (length == 0) {
    throw std::runtime_error("libdeflate_deflate_compress failed");
  }
  out.resize(length);
  return out;
}

Bytes zopfli_deflate(const Bytes& data, int iterations) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  unsigned char* out = nullptr;
  std::size_t length = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data.data(), data.size(), &out, &length);
  Bytes result(out, out + length);
  std::free(out);
  return result;
}

std::vector<SmallestDeflate> every_packing(const Bytes& data, std::size_t zopfli_limit) {
  std::vector<SmallestDeflate> packings = {
      {zlib_deflate(data), "level 9"},
      {deflate_raw(data, 9, Z_FILTERED), "level 9 filtered"},
      {deflate_raw(data, 9, Z_RLE), "level 9 rle"},
      {deflate_raw(data, 9, Z_HUFFMAN_ONLY), "level 9 huffman-only"},
      {libdeflate_deflate(data, 12), "libdeflate 12"},
  };
  if (data.size() <= zopfli_limit) {
    packings.push_back({zopfli_deflate(data, 15), "zopfli 15"});
  }
  return packings;
}

namespace {

Bytes small_alphabet(std::size_t length, unsigned seed, unsigned letters) {
  Bytes data = random_bytes(length, seed);
  for (unsigned char& byte : data) {
    byte = static_cast<unsigned char>('a' + byte % letters);
  }
  return data;
}

Bytes short_runs(std::size_t length, unsigned seed, unsigned values) {
  const Bytes picks = random_bytes(2 * length, seed);
  Bytes data;
  for (std::size_t i = 0; data.size() < length; i += 2) {
    data.insert(data.end(), 1 + picks[i] % 16,
                static_cast<unsigned char>('a' + picks[i + 1] % values));
  }
  data.resize(length);
  return data;
}

Bytes skewed_letters(std::size_t length, unsigned seed, unsigned) {
  const Bytes picks = random_bytes(length, seed);
  Bytes data;
  for (unsigned char pick : picks) {
    unsigned letter = 0;
    for (; (pick & 1) != 0 && letter < 7; pick >>= 1) {
      ++letter;  // half of them an 'a', a quarter a 'b', ...
    }
    data.push_back(static_cast<unsigned char>('a' + letter));
  }
  return data;
}

}  // namespace

Bytes packed_smallest_by(const std::string& packer, std::size_t least) {
  struct Kind {
    const char* packer;
    Bytes (*make)(std::size_t, unsigned, unsigned);
    std::size_t length;  // of the first try
    std::size_t step;    // added for each next seed
    unsigned values[2];  // the maker's last argument, in turn
  };
  static const Kind kinds[] = {
      {"libdeflate 12", small_alphabet, 3000, 1000, {4, 16}},
      {"level 9 rle", short_runs, 300, 0, {8, 16}},
      {"level 9 huffman-only", skewed_letters, 1000, 1000, {0, 0}},
  };
  for (const Kind& kind : kinds) {
    if (packer != kind.packer) {
      continue;
    }
    for (unsigned seed = 1; seed <= 6; ++seed) {
      for (const unsigned values : kind.values) {
        Bytes data = kind.make(kind.length + kind.step * (seed - 1), seed, values);
        std::size_t target = 0;
        std::size_t others = SIZE_MAX;
        for (const SmallestDeflate& packing : every_packing(data)) {
          if (packing.packer == packer) {
            target = packing.raw.size();
          } else {
            others = std::min(others, packing.raw.size());
          }
        }
        if (target < others && target >= least) {
          return data;
        }
      }
    }
  }
  return Bytes();
}

SmallestDeflate smallest_deflate(const Bytes& data) {
  std::vector<SmallestDeflate> packings = every_packing(data, std::size_t{8} << 20);
  std::size_t best = 0;
  for (std::size_t i = 1; i < packings.size(); ++i) {
    if (packings[i].raw.size() < packings[best].raw.size()) {
      best = i;
    }
  }
  return std::move(packings[best]);
}

namespace {

void* no_memory(std::size_t) {
  return nullptr;
}

}  // namespace

LibdeflateWithoutMemory::LibdeflateWithoutMemory() {
  libdeflate_set_memory_allocator(no_memory, std::free);
}

LibdeflateWithoutMemory::~LibdeflateWithoutMemory() {
  libdeflate_set_memory_allocator(std::malloc, std::free);
}

Bytes inflate_raw(const Bytes& deflate) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    throw std::runtime_error("inflateInit2 failed");
  }
  Bytes out;
  unsigned char buffer[65536];
  stream.next_in = const_cast<unsigned char*>(deflate.data());
  stream.avail_in = static_cast<uInt>(deflate.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) {
    throw std::runtime_error("not one whole DEFLATE stream");
  }
  return out;
}

Bytes adler32_bytes(const Bytes& data) {
  const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  return {static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
          static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
}

std::FILE* stream_with(const Bytes& data) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  if (!data.empty()) {  // an empty vector's data() may be null, which fwrite must not get
    std::fwrite(data.data(), 1, data.size(), stream);
  }
  std::rewind(stream);
  return stream;
}

Bytes contents_of(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  Bytes data;
  int c = 0;
  while ((c = std::getc(stream)) != EOF) {
    data.push_back(static_cast<unsigned char>(c));
  }
  return data;
}

ChildOutput run_in_child(const std::function<void()>& body) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  const Bytes out_bytes = contents_of(out);
  const Bytes err_bytes = contents_of(err);
  std::fclose(out);
  std::fclose(err);
  return {std::string(out_bytes.begin(), out_bytes.end()),
          std::string(err_bytes.begin(), err_bytes.end())};
}

namespace {

// Reads both pipes until the child closes them, feeding @p input meanwhile.
void exchange(int to_child, int from_out, int from_err, const std::string& input,
              RunResult& result) {
  std::size_t written = 0;
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    // A negative descriptor is skipped by poll: closed pipes drop out.
    pollfd fds[3] = {{out_open ? from_out : -1, POLLIN, 0},
                     {err_open ? from_err : -1, POLLIN, 0},
                     {to_child, POLLOUT, 0}};
    poll(fds, 3, -1);
    char buffer[4096];
    if (fds[0].revents != 0) {
      const ssize_t got = read(from_out, buffer, sizeof buffer);
      if (got <= 0) {
        out_open = false;
      } else {
        result.out.append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t got = read(from_err, buffer, sizeof buffer);
      if (got <= 0) {
        err_open = false;
      } else {
        result.err.append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (to_child >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(to_child, input.data() + written, input.size() - written);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
      }
      if (put <= 0 || written == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
  }
  if (to_child >= 0) {
    close(to_child);
  }
}

}  // namespace

namespace {

// In a child process: runs @p program (the built tool or a copy of it) as
// exec_tool does.
[[noreturn]] void exec_program(std::string program, const std::vector<std::string>& args,
                               const std::string& cwd) {
  // The tool starts with the standard streams alone, whatever the test
  // runner has open, so that descriptor limits mean the same everywhere.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
    close(fd);
  }
  if (chdir(cwd.c_str()) != 0) {
    _exit(126);
  }
  std::vector<char*> argv;
  argv.push_back(&program[0]);
  std::vector<std::string> copies = args;
  for (auto& arg : copies) {
    argv.push_back(&arg[0]);
  }
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// In a child process: becomes nobody, in no group but nogroup.
bool drop_privileges() {
  constexpr unsigned NOBODY = 65534;
  return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

// Copies @p from to @p to with mode @p mode; false on any failure.
bool copy_file(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out || !(out << in.rdbuf()) || !out.flush()) {
    return false;
  }
  return chmod(to.c_str(), mode) == 0;
}

// What a look as nobody found wrong.
enum Probe {
  PROBE_RUNS = 0,
  PROBE_NO_FOLDER = 3,
  PROBE_NO_INJECTOR = 4,
  PROBE_NO_PROGRAM = 5,
  PROBE_NO_NOBODY = 6,
};

// Starts @p program --version as nobody in @p cwd, with @p injector (if
// any) readable, and says what stood in the way.
int probe_as_nobody(const std::string& program, const std::string& injector,
                    const std::string& cwd) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    unsetenv("LD_PRELOAD");  // the tool's own start is looked at, nothing loaded into it
    if (!drop_privileges()) {
      _exit(PROBE_NO_NOBODY);
    }
    if (chdir(cwd.c_str()) != 0) {
      _exit(PROBE_NO_FOLDER);
    }
    if (!injector.empty() && access(injector.c_str(), R_OK) != 0) {
      _exit(PROBE_NO_INJECTOR);
    }
    execl(program.c_str(), program.c_str(), "--version", static_cast<char*>(nullptr));
    _exit(PROBE_NO_PROGRAM);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    return PROBE_NO_PROGRAM;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : PROBE_NO_PROGRAM;
}

// The tool and the fault injector, copied into a folder that every user may
// enter, for the runs without privileges; made once per test process and
// removed as it ends.
class ReachableCopies {
 public:
  ReachableCopies() {
    std::vector<std::string> bases;
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* base : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
      if (base != nullptr && *base != '\0' &&
          std::find(bases.begin(), bases.end(), base) == bases.end()) {
        bases.emplace_back(base);
      }
    }
    for (const std::string& base : bases) {
      if (make_in(base)) {
        return;
      }
      tried_ += (tried_.empty() ? "" : ", ") + base;
    }
  }
  ~ReachableCopies() {
    // Forked children that end through exit() must not take the copies
    // from the tests that made them.
    if (owner_ == getpid()) {
      remove();
    }
  }
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;

  /// The copy of the tool; empty where none could be made.
  const std::string& program() const { return program_; }
  /// The copy of the fault injector; empty where the tests have none.
  const std::string& injector() const { return injector_; }
  /// Where a copy was tried in vain.
  const std::string& tried() const { return tried_; }

 private:
  // Copies both into a fresh folder in @p base and starts the tool there as
  // nobody; false, with nothing left, unless that works.
  bool make_in(const std::string& base) {
    std::string pattern = base + "/tavrelo-tool-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
      return false;
    }
    folder_ = pattern;
    owner_ = getpid();
    program_ = folder_ + "/tavrelo";
    bool made = chmod(folder_.c_str(), 0755) == 0 && copy_file(TAVRELO_BINARY, program_, 0755);
#ifdef TAVRELO_FAULTS_LIBRARY
    injector_ = folder_ + "/libtavrelo_faults.so";
    made = made && copy_file(TAVRELO_FAULTS_LIBRARY, injector_, 0755);
#endif
    if (made && probe_as_nobody(program_, injector_, folder_) == PROBE_RUNS) {
      return true;
    }
    remove();
    return false;
  }
  void remove() {
    for (std::string* copy : {&program_, &injector_}) {
      if (!copy->empty()) {
        unlink(copy->c_str());
        copy->clear();
      }
    }
    if (!folder_.empty()) {
      rmdir(folder_.c_str());
      folder_.clear();
    }
  }

  std::string folder_;
  std::string program_;
  std::string injector_;
  std::string tried_;
  pid_t owner_ = -1;
};

const ReachableCopies& reachable_copies() {
  static const ReachableCopies copies;
  return copies;
}

// In a child process about to give up its privileges: the fault injector
// that the test preloads from the build folder, which nobody may be unable
// to reach, is taken from its copy.
void preload_reachable_injector() {
#ifdef TAVRELO_FAULTS_LIBRARY
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) {
    return;
  }
  std::string libraries = preload;
  const std::string built = TAVRELO_FAULTS_LIBRARY;
  const std::size_t at = libraries.find(built);
  if (at != std::string::npos) {
    libraries.replace(at, built.size(), reachable_copies().injector());
    setenv("LD_PRELOAD", libraries.c_str(), 1);
  }
#endif
}

}  // namespace

std::string why_not_unprivileged(const std::string& cwd) {
  if (geteuid() != 0) {
    return "";  // the run stays the user's own, who can reach the build folder
  }
  const ReachableCopies& copies = reachable_copies();
  if (copies.program().empty()) {
    return "no folder that a user without privileges can enter could be made for a copy of the "
           "tool (tried " +
           copies.tried() + ")";
  }
  switch (probe_as_nobody(copies.program(), copies.injector(), cwd)) {
    case PROBE_RUNS:
      return "";
    case PROBE_NO_FOLDER:
      return "a user without privileges cannot enter " + cwd;
    case PROBE_NO_INJECTOR:
      return "a user without privileges cannot read " + copies.injector();
    case PROBE_NO_NOBODY:
      return "this process cannot become the user nobody";
    default:
      return "the copy of the tool in " + copies.program() + " does not run without privileges";
  }
}

void exec_tool(const std::vector<std::string>& args, const std::string& cwd) {
  exec_program(TAVRELO_BINARY, args, cwd);
}

namespace {

int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

namespace {

// In a child process: sets up the standard streams and the limits, then
// runs the tool.
[[noreturn]] void exec_tool_with(const std::vector<std::string>& args, const std::string& cwd,
                                 const RunLimits& limits, const int (&in_pipe)[2],
                                 const int (&out_pipe)[2], const int (&err_pipe)[2]) {
  dup2(in_pipe[0], STDIN_FILENO);
  dup2(out_pipe[1], STDOUT_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    close(fd);
  }
  if (limits.file_size != 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    const rlimit limit = {limits.file_size, limits.file_size};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (limits.open_files != 0) {
    const rlimit limit = {limits.open_files, limits.open_files};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limits.stack != 0) {
    const rlimit limit = {limits.stack, limits.stack};
    setrlimit(RLIMIT_STACK, &limit);
  }
  if (limits.cpu_seconds != 0) {
    const rlimit limit = {limits.cpu_seconds, limits.cpu_seconds + 1};
    setrlimit(RLIMIT_CPU, &limit);
  }
  if (limits.wall_seconds != 0) {
    alarm(limits.wall_seconds);  // kept across exec
  }
  if (limits.address_space != 0) {
    const rlimit limit = {limits.address_space, limits.address_space};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (limits.unprivileged && geteuid() == 0) {
    // The copies were made before the fork (see run_tool_with).
    preload_reachable_injector();
    const std::string program = reachable_copies().program();
    if (!drop_privileges()) {
      _exit(126);
    }
    exec_program(program, args, cwd);
  }
  exec_tool(args, cwd);
}

// What /proc says of every descriptor that process @p pid has open.
std::vector<std::string> descriptors_of(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::vector<std::string> entries;
  for (const std::string& name : list_dir(folder)) {
    char target[4096];
    const ssize_t length = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    entries.push_back(name + " -> " + target);
  }
  // By number, not by name: "10" after "9".
  std::sort(entries.begin(), entries.end(),
            [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  return entries;
}

// In a child process: runs the tool as its own child under ptrace, stops it
// as it exits (its descriptors still open), writes what it has open to
// @p report, one line each, and ends with the tool's exit status.
[[noreturn]] void watch_tool(const std::vector<std::string>& args, const std::string& cwd,
                             const RunLimits& limits, const int (&in_pipe)[2],
                             const int (&out_pipe)[2], const int (&err_pipe)[2], int report) {
  const pid_t tool = fork();
  if (tool == 0) {
    close(report);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    exec_tool_with(args, cwd, limits, in_pipe, out_pipe, err_pipe);
  }
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    close(fd);
  }
  int status = 0;
  waitpid(tool, &status, 0);  // the stop before exec
  ptrace(PTRACE_SETOPTIONS, tool, nullptr,
         reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
  ptrace(PTRACE_CONT, tool, nullptr, nullptr);
  for (;;) {
    if (waitpid(tool, &status, 0) < 0) {
      _exit(125);
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      _exit(exit_status_of(status));
    }
    long deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::string lines;
      for (const std::string& entry : descriptors_of(tool)) {
        lines += entry + "\n";
      }
      if (write(report, lines.data(), lines.size()) < 0) {
        _exit(125);
      }
      close(report);
    } else if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);  // the tool's own signals reach it as before
    }
    ptrace(PTRACE_CONT, tool, nullptr, reinterpret_cast<void*>(deliver));
  }
}

// The identity of a pipe as /proc names it.
std::string pipe_name(int end) {
  struct stat status;
  fstat(end, &status);
  return "pipe:[" + std::to_string(status.st_ino) + "]";
}

RunResult run_tool_with(const std::vector<std::string>& args, const std::string& input,
                        const std::string& cwd, const RunLimits& limits, WatchedExit* watched) {
  if (limits.unprivileged && geteuid() == 0 && reachable_copies().program().empty()) {
    throw std::runtime_error("cannot run the tool without privileges: " +
                             why_not_unprivileged(cwd));
  }
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  int report[2] = {-1, -1};
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0 ||
      (watched != nullptr && pipe(report) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  if (watched != nullptr) {
    watched->input_pipe = pipe_name(in_pipe[0]);
  }
  const pid_t child = fork();
  if (child == 0) {
    if (watched == nullptr) {
      exec_tool_with(args, cwd, limits, in_pipe, out_pipe, err_pipe);
    }
    close(report[0]);
    // LeakSanitizer stops the process under ptrace of its own, which the
    // watch already holds: the sanitizer stage's other runs look for leaks.
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options != nullptr) {
      setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
    }
    watch_tool(args, cwd, limits, in_pipe, out_pipe, err_pipe, report[1]);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (watched != nullptr) {
    close(report[1]);
  }
  signal(SIGPIPE, SIG_IGN);  // the child may stop reading before all input is fed
  RunResult result;
  exchange(in_pipe[1], out_pipe[0], err_pipe[0], input, result);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.exit_status = exit_status_of(status);
  if (watched != nullptr) {
    std::string lines;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) {
      lines.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    watched->open_at_exit.clear();
    for (std::size_t start = 0, end = 0; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      watched->open_at_exit.push_back(lines.substr(start, end - start));
    }
  }
  return result;
}

}  // namespace

RunResult run_tool(const std::vector<std::string>& args, const std::string& input,
                   const std::string& cwd, const RunLimits& limits) {
  return run_tool_with(args, input, cwd, limits, nullptr);
}

RunResult run_tool_watched(const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd, WatchedExit& watched) {
  return run_tool_with(args, input, cwd, RunLimits{}, &watched);
}

namespace {

// The tool on the terminal @p slave, which becomes its standard streams.
[[noreturn]] void exec_tool_on(int slave, const std::vector<std::string>& args,
                               const std::string& cwd, const TerminalOptions& options) {
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  if (options.term.empty()) {
    unsetenv("TERM");
  } else {
    setenv("TERM", options.term.c_str(), 1);
  }
  exec_tool(args, cwd);
}

// What the job-control shell reports: the tool's process id once, then a
// message for each stop.
struct StopReport {
  char what;    ///< 'S': the job stopped
  char signal;  ///< the signal that stopped it
};

// A job-control shell in miniature, running in a child of the test: leads
// the terminal's session, runs the tool as the foreground job in a group of
// its own (which, having a parent in the session outside the group, is not
// orphaned, so the system lets Ctrl-Z stop it), takes the terminal back when
// the job stops and, on a command, continues it in the foreground ('f') or
// in the background ('b'). Ends with the tool's exit status.
[[noreturn]] void run_job_shell(int slave, int commands, int reports,
                                const std::vector<std::string>& args, const std::string& cwd,
                                const TerminalOptions& options) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  signal(SIGTTOU, SIG_IGN);  // so that it may hand the terminal on from the background
  int go[2];
  if (pipe(go) != 0) {
    _exit(125);
  }
  const pid_t tool = fork();
  if (tool == 0) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_DFL);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) {  // until the job owns the terminal
      _exit(125);
    }
    exec_tool_on(slave, args, cwd, options);
  }
  close(go[0]);
  setpgid(tool, tool);
  tcsetpgrp(slave, tool);
  const int tool_id = tool;
  if (write(reports, &tool_id, sizeof tool_id) != sizeof tool_id || write(go[1], "g", 1) != 1) {
    _exit(125);
  }
  close(go[1]);
  for (;;) {
    int status = 0;
    if (waitpid(tool, &status, WUNTRACED) != tool) {
      _exit(125);
    }
    if (!WIFSTOPPED(status)) {
      _exit(exit_status_of(status));
    }
    tcsetpgrp(slave, getpgrp());
    const StopReport report = {'S', static_cast<char>(WSTOPSIG(status))};
    char command = 0;
    if (write(reports, &report, sizeof report) != sizeof report ||
        read(commands, &command, 1) != 1) {
      kill(-tool, SIGKILL);
      _exit(125);
    }
    if (command == 'f') {
      tcsetpgrp(slave, tool);
    }
    kill(-tool, SIGCONT);
  }
}

// Waits up to @p timeout_ms for @p size bytes from @p fd.
bool read_within(int fd, void* buffer, std::size_t size, int timeout_ms) {
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) > 0 && read(fd, buffer, size) == static_cast<ssize_t>(size);
}

}  // namespace

TerminalSession::TerminalSession(const std::vector<std::string>& args, const std::string& cwd,
                                 const TerminalOptions& options) {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  initial_modes_ = local_modes();
  int commands[2] = {-1, -1};
  int reports[2] = {-1, -1};
  if (options.job_control && (pipe(commands) != 0 || pipe(reports) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  child_ = fork();
  if (child_ == 0) {
    close(master_);
    if (options.job_control) {
      close(commands[1]);
      close(reports[0]);
      run_job_shell(slave_, commands[0], reports[1], args, cwd, options);
    }
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    exec_tool_on(slave_, args, cwd, options);
  }
  if (options.job_control) {
    close(commands[0]);
    close(reports[1]);
    to_shell_ = commands[1];
    from_shell_ = reports[0];
    int tool = -1;
    if (!read_within(from_shell_, &tool, sizeof tool, 10000)) {
      throw std::runtime_error("the job-control shell did not start the tool");
    }
    tool_ = tool;
  }
}

TerminalSession::~TerminalSession() {
  if (tool_ > 0) {
    kill(-tool_, SIGKILL);
  }
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  close(master_);
  close(slave_);
  if (to_shell_ >= 0) {
    close(to_shell_);
    close(from_shell_);
  }
}

int TerminalSession::stopped() {
  StopReport report = {0, 0};
  if (!read_within(from_shell_, &report, sizeof report, 10000) || report.what != 'S') {
    return 0;
  }
  return report.signal;
}

void TerminalSession::foreground() {
  tell_shell('f');
}

void TerminalSession::background() {
  tell_shell('b');
}

void TerminalSession::tell_shell(char command) {
  if (write(to_shell_, &command, 1) != 1) {
    throw std::runtime_error("write to the job-control shell failed");
  }
}

bool TerminalSession::read_some(int timeout_ms) {
  pollfd ready = {master_, POLLIN, 0};
  if (poll(&ready, 1, timeout_ms) <= 0) {
    return false;
  }
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) {
    return false;
  }
  screen_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool TerminalSession::wait_for(const std::string& text, int times) {
  // A guard against a hung tool, not a measure of speed.
  constexpr int SILENCE_MS = 10000;
  for (;;) {
    int found = 0;
    for (std::size_t at = screen_.find(text); at != std::string::npos;
         at = screen_.find(text, at + text.size())) {
      ++found;
    }
    if (found >= times) {
      return true;
    }
    if (!read_some(SILENCE_MS)) {
      return false;
    }
  }
}

void TerminalSession::send(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("write to the terminal failed");
  }
}

int TerminalSession::wait_exit() {
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      tool_ = -1;
      while (read_some(0)) {
      }
      return exit_status_of(status);
    }
    read_some(10);
  }
  return -1;
}

bool TerminalSession::still_running_after(int ms) {
  for (int waited_ms = 0; waited_ms < ms; waited_ms += 10) {
    read_some(10);
  }
  if (child_ <= 0) {
    return false;
  }
  // Looked at without reaping it, so that wait_exit still gets the status.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

unsigned long TerminalSession::local_modes() const {
  termios settings{};
  tcgetattr(slave_, &settings);
  return settings.c_lflag;
}

void TerminalSession::set_local_modes(unsigned long modes) {
  termios settings{};
  tcgetattr(slave_, &settings);
  settings.c_lflag = static_cast<tcflag_t>(modes);
  tcsetattr(slave_, TCSANOW, &settings);
}
