#include "workloads.h"

#include <fcntl.h>       // open
#include <sys/ptrace.h>  // following the tool to its exit
#include <sys/wait.h>    // waitpid
#include <unistd.h>      // vfork, pipe, dup2, execv
#include <zlib.h>
#include <csignal>  // kill
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/container_reader.h"
#include "codec/stream_pipes.h"
#include "convert/source.h"
#include "format/formats.h"
#include "fs/files.h"
#include "output/output_file.h"
#include "pack/packer.h"

namespace {

constexpr int LEVEL = 9;
constexpr int WINDOW_BITS = 15;  // zlib's default, as deflateInit takes it
constexpr int MEMORY_LEVEL = 8;  // likewise
constexpr unsigned char HEADER_1172[HEADER_LENGTH_1172] = {GAME_HEADER_BYTE, MARK_1172};
// The zlib header of a level-9 stream, which a container replaces.
constexpr unsigned char ZLIB_HEADER[ZLIB_HEADER_LENGTH] = {ZLIB_CMF, ZLIB_FLG};

bool fail(const std::string& what) {
  std::fprintf(stderr, "tavrelo_bench: %s\n", what.c_str());
  return false;
}

bool fail_errno(const std::string& file, const char* what) {
  return fail(file + ": " + what + ": " + std::strerror(errno));
}

// Closes the stream when it goes, so that early returns leak nothing.
struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes an output and says whether everything written reached the file.
bool close_output(File& output, const std::string& path) {
  const bool ok = std::fflush(output.get()) == 0 && !std::ferror(output.get());
  if (std::fclose(output.release()) != 0 || !ok) {
    return fail_errno(path, "write failed");
  }
  return true;
}

// Writes a zlib stream as a container's DEFLATE data: the first bytes (the
// zlib header) are passed over and the last bytes (the check value) held
// back, so that whatever arrives last is never written.
class ContainerSink {
 public:
  ContainerSink(std::FILE* output, std::size_t skip, std::size_t keep_back)
      : output_(output), skip_(skip), keep_back_(keep_back) {}

  bool put(const unsigned char* data, std::size_t length) {
    const std::size_t skipped = length < skip_ ? length : skip_;
    skip_ -= skipped;
    data += skipped;
    length -= skipped;
    if (length >= keep_back_) {
      if (!write(held_, held_length_) || !write(data, length - keep_back_)) {
        return false;
      }
      std::memcpy(held_, data + length - keep_back_, keep_back_);
      held_length_ = keep_back_;
      return true;
    }
    unsigned char joined[2 * CHECK_VALUE_LENGTH];
    std::memcpy(joined, held_, held_length_);
    std::memcpy(joined + held_length_, data, length);
    const std::size_t total = held_length_ + length;
    const std::size_t out = total > keep_back_ ? total - keep_back_ : 0;
    if (!write(joined, out)) {
      return false;
    }
    held_length_ = total - out;
    std::memcpy(held_, joined + out, held_length_);
    return true;
  }

 private:
  bool write(const unsigned char* data, std::size_t length) {
    return std::fwrite(data, 1, length, output_) == length;
  }

  std::FILE* output_;
  std::size_t skip_;
  std::size_t keep_back_;
  unsigned char held_[CHECK_VALUE_LENGTH] = {};
  std::size_t held_length_ = 0;
};

}  // namespace

// ---- zlib alone --------------------------------------------------------------

bool zlib_pack_in_memory(const Bytes& plain, Bytes& container) {
  z_stream stream{};
  if (deflateInit(&stream, LEVEL) != Z_OK) {
    return fail("deflateInit failed");
  }
  container.resize(deflateBound(&stream, static_cast<uLong>(plain.size())));
  stream.next_in = const_cast<Bytef*>(plain.data());
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = container.data();
  stream.avail_out = static_cast<uInt>(container.size());
  const int status = deflate(&stream, Z_FINISH);
  const std::size_t length = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    return fail("deflate did not finish in one call");
  }
  // The game header takes the zlib header's place; the check value goes.
  std::memcpy(container.data(), HEADER_1172, HEADER_LENGTH_1172);
  container.resize(length - CHECK_VALUE_LENGTH);
  return true;
}

bool zlib_pack_file(const std::string& plain_path, const std::string& container_path,
                    Framing framing) {
  File input(std::fopen(plain_path.c_str(), "rb"));
  File output(std::fopen(container_path.c_str(), "wb"));
  if (!input || !output) {
    return fail_errno(input ? container_path : plain_path, "cannot open");
  }
  z_stream stream{};
  const int bits = framing == FRAMING_RAW_DEFLATE ? -WINDOW_BITS : WINDOW_BITS;
  if (deflateInit2(&stream, LEVEL, Z_DEFLATED, bits, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("deflateInit2 failed");
  }
  ContainerSink sink(output.get(), framing == FRAMING_RAW_DEFLATE ? 0 : ZLIB_HEADER_LENGTH,
                     framing == FRAMING_RAW_DEFLATE ? 0 : CHECK_VALUE_LENGTH);
  std::vector<unsigned char> in(LARGE_BUFFER);
  std::vector<unsigned char> out(LARGE_BUFFER);
  bool ok = std::fwrite(HEADER_1172, 1, HEADER_LENGTH_1172, output.get()) == HEADER_LENGTH_1172;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    stream.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), input.get()));
    stream.next_in = in.data();
    flush = std::feof(input.get()) ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      ok = ok && sink.put(out.data(), out.size() - stream.avail_out);
    } while (ok && stream.avail_out == 0);
  }
  deflateEnd(&stream);
  if (!ok || std::ferror(input.get())) {
    return fail(plain_path + ": packing failed");
  }
  return close_output(output, container_path);
}

bool zlib_unpack_in_memory(const Bytes& container, std::size_t plain_length, Bytes& plain) {
  z_stream stream{};
  if (inflateInit2(&stream, -WINDOW_BITS) != Z_OK) {
    return fail("inflateInit2 failed");
  }
  plain.resize(plain_length + 1);  // room for one more byte shows any excess
  stream.next_out = plain.data();
  stream.avail_out = static_cast<uInt>(plain.size());
  // The container's DEFLATE data, raw, as the reader hands it on.
  stream.next_in = const_cast<Bytef*>(container.data() + HEADER_LENGTH_1172);
  stream.avail_in = static_cast<uInt>(container.size() - HEADER_LENGTH_1172);
  const int status = inflate(&stream, Z_NO_FLUSH);
  const std::size_t length = stream.total_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || length != plain_length) {
    return fail("inflate in memory failed");
  }
  plain.resize(length);
  return true;
}

bool zlib_unpack_file(const std::string& container_path, const std::string& plain_path,
                      Framing framing) {
  File input(std::fopen(container_path.c_str(), "rb"));
  File output(std::fopen(plain_path.c_str(), "wb"));
  if (!input || !output) {
    return fail_errno(input ? plain_path : container_path, "cannot open");
  }
  unsigned char header[HEADER_LENGTH_1172];
  if (std::fread(header, 1, sizeof header, input.get()) != sizeof header) {
    return fail(container_path + ": too short");
  }
  z_stream stream{};
  const int bits = framing == FRAMING_RAW_DEFLATE ? -WINDOW_BITS : WINDOW_BITS;
  if (inflateInit2(&stream, bits) != Z_OK) {
    return fail("inflateInit2 failed");
  }
  std::vector<unsigned char> in(LARGE_BUFFER);
  std::vector<unsigned char> out(LARGE_BUFFER);
  int status = Z_OK;
  if (framing == FRAMING_ZLIB) {
    stream.next_in = const_cast<Bytef*>(ZLIB_HEADER);
    stream.avail_in = ZLIB_HEADER_LENGTH;
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    status = inflate(&stream, Z_NO_FLUSH);
  }
  bool ok = status == Z_OK;
  while (ok && status != Z_STREAM_END) {
    stream.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), input.get()));
    stream.next_in = in.data();
    if (stream.avail_in == 0) {
      break;  // a container ends without a check value
    }
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = inflate(&stream, Z_NO_FLUSH);
      ok = status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR;
      const std::size_t produced = out.size() - stream.avail_out;
      ok = ok && std::fwrite(out.data(), 1, produced, output.get()) == produced;
    } while (ok && status != Z_STREAM_END && stream.avail_out == 0);
  }
  inflateEnd(&stream);
  // Raw DEFLATE ends with its final block; the zlib framing waits for a
  // check value that a container never has.
  if (!ok || std::ferror(input.get()) ||
      (framing == FRAMING_RAW_DEFLATE && status != Z_STREAM_END)) {
    return fail(container_path + ": unpacking failed");
  }
  return close_output(output, plain_path);
}

// ---- tavrelo -----------------------------------------------------------------

bool tool_pack(const std::string& plain_path, const std::string& container_path) {
  // As the dialogue packs: a staging copy of the input first.
  File input(std::fopen(plain_path.c_str(), "rb"));
  if (!input) {
    return fail_errno(plain_path, "cannot open");
  }
  unsigned char first[SIGNATURE_LENGTH];
  const std::size_t got = std::fread(first, 1, SIGNATURE_LENGTH, input.get());
  Source staged;
  staged.open_stream(input.get(), plain_path);
  if (!staged.stage(first, got)) {
    return fail(plain_path + ": staging failed");
  }
  input.reset();
  OutputFile output;
  if (!output.open(container_path, FileIdentity{})) {
    return fail(container_path + ": cannot open: " + output.refusal());
  }
  const PackResult packed =
      pack_game_file(staged.stream(), static_cast<std::uint64_t>(staged.measured_length()),
                     output.stream(), Mode::MODE_PACK_1172);
  if (!packed.packed() || !output.commit()) {
    output.abandon(false);
    return fail(plain_path + ": packing failed");
  }
  return true;
}

bool tool_unpack(const std::string& container_path, const std::string& plain_path) {
  File input(std::fopen(container_path.c_str(), "rb"));
  if (!input) {
    return fail_errno(container_path, "cannot open");
  }
  unsigned char first_bytes[SIGNATURE_LENGTH] = {0, 0};
  const std::size_t got = std::fread(first_bytes, 1, SIGNATURE_LENGTH, input.get());
  const InputKind kind = classify_input(first_bytes, got);
  if (kind != KIND_1172) {
    return fail(container_path + ": not a 1172 file");
  }
  // Read on from the game header, as an unpacking run does it.
  File output(std::fopen(plain_path.c_str(), "wb+"));
  if (!output) {
    return fail_errno(plain_path, "cannot open");
  }
  const CodecStatus status = decompress_stream(
      prepare_recognised_input(input.get(), kind, first_bytes, got), output.get());
  if (!close_output(output, plain_path)) {
    return false;
  }
  if (!unpacked_whole(status)) {
    return fail(container_path + ": unpacking incomplete, status " +
                std::to_string(static_cast<int>(status)));
  }
  return true;
}

namespace {

// The peak resident memory of the process @p child, in KiB, from the kernel's
// record of its current memory image; -1 when it cannot be read.
long peak_rss_kib(pid_t child) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(child) + "/status").c_str(), "r");
  if (status == nullptr) {
    return -1;
  }
  long kib = -1;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// Follows a traced child from its exec to its end. It is stopped once more
// just before it exits, while its memory image still exists, and its peak is
// read then: the rusage of a forked child would also count the pages it
// shared with this large process before the exec.
bool follow_child(pid_t child, int& exit_status, long& peak_kib) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    return false;  // the exec failed and the child has gone
  }
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  int deliver = 0;  // the exec's own stop carries no signal for the child
  for (;;) {
    ptrace(PTRACE_CONT, child, nullptr, deliver);
    if (waitpid(child, &status, 0) != child) {
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      break;
    }
    deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak_kib = peak_rss_kib(child);
    } else {
      deliver = WSTOPSIG(status);  // an ordinary signal goes on to the child
    }
  }
  exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

}  // namespace

ProcessRun run_tool_process(const std::string& tool, const std::string& input,
                            const std::string& keys, const std::string& error_log) {
  ProcessRun run;
  // Everything the child needs is made here: between vfork and exec it may
  // only make system calls, since it runs in this process's memory.
  int key_pipe[2];
  if (pipe(key_pipe) != 0) {
    fail_errno("pipe", "cannot create");
    return run;
  }
  // A few bytes fit in the pipe before anyone reads them.
  const bool keys_sent =
      write(key_pipe[1], keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  close(key_pipe[1]);
  const int null_output = open("/dev/null", O_WRONLY);
  const int log = open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = tool;
  std::string argument = input;
  char* argv[] = {&program[0], &argument[0], nullptr};
  std::fflush(stdout);
  std::fflush(stderr);

  // vfork rather than fork: a forked copy of this large process would count
  // its pages as the child's until the exec.
  const pid_t child = null_output < 0 || log < 0 ? -1 : vfork();
  if (child == 0) {
    if (dup2(key_pipe[0], STDIN_FILENO) < 0 || dup2(null_output, STDOUT_FILENO) < 0 ||
        dup2(log, STDERR_FILENO) < 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(126);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  close(key_pipe[0]);
  close(null_output);
  close(log);
  if (child < 0) {
    fail_errno("vfork", "failed");
    return run;
  }
  int exit_status = -1;
  const bool followed = follow_child(child, exit_status, run.peak_rss_kib);
  run.ok = keys_sent && followed && exit_status == 0 && run.peak_rss_kib > 0;
  if (!run.ok) {
    fail(tool + " " + input + ": the run failed, status " + std::to_string(exit_status) + " (see " +
         error_log + ")");
  }
  return run;
}
