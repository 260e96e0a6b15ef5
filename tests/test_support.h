// Shared fixtures for the tests: scratch folders, file contents, reference
// streams made by zlib directly, and running the built tool as a child.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>  // getenv, setenv
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

/// A scratch folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  /// The path of @p name inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool file_exists(const std::string& path);
/// Names in @p dir, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string& dir);

Bytes bytes_of(const std::string& text);
/// Deterministic data of three kinds, for round trips.
Bytes random_bytes(std::size_t length, unsigned seed);
Bytes text_like_bytes(std::size_t length);
/// Text in which the packers differ: words and numbers in no fixed order.
Bytes varied_text(std::size_t length, unsigned seed);

/// The zlib stream that zlib's one-shot compress2 makes at @p level.
Bytes zlib_compress(const Bytes& data, int level = 9);
/// A container made from zlib's level-9 stream of @p data: the game header in
/// place of 0x78 0xDA and no Adler-32. @p mark is 0x72 or 0x73.
Bytes make_container(const Bytes& data, unsigned char mark);

/// Raw DEFLATE data of @p data made at @p level with @p strategy (zlib's
/// Z_DEFAULT_STRATEGY, Z_FIXED, ...): a container's bytes behind its game
/// header. Level 0 gives stored blocks.
Bytes deflate_raw(const Bytes& data, int level, int strategy);
/// The Adler-32 of @p data, most significant byte first, as a zlib stream ends.
Bytes adler32_bytes(const Bytes& data);
/// Raw DEFLATE data of @p data, made by each packer's library directly:
/// zlib's level 9 (the bytes of its stream between header and check value),
/// libdeflate at @p level, zopfli with @p iterations.
Bytes zlib_deflate(const Bytes& data);
Bytes libdeflate_deflate(const Bytes& data, int level);
Bytes zopfli_deflate(const Bytes& data, int iterations);
/// A packing of the packer named @p packer as -v names it.
struct SmallestDeflate {
  Bytes raw;
  std::string packer;
};
/// The raw DEFLATE data of every packer in the order the tool tries them,
/// made by the libraries directly: zlib's level 9 with its default,
/// filtered, RLE and Huffman-only strategies, libdeflate 12 and, for up to
/// @p zopfli_limit bytes, zopfli 15.
std::vector<SmallestDeflate> every_packing(const Bytes& data, std::size_t zopfli_limit = SIZE_MAX);
/// Data on which @p packer (as -v names it: "libdeflate 12", "level 9 rle"
/// or "level 9 huffman-only") packs strictly smaller than every other of
/// every_packing, into @p least bytes of DEFLATE data at least; found among
/// a few kinds of data and seeds, each suited to it: a small alphabet, short
/// runs, letters of skewed frequencies that have no matches worth their
/// cost. Empty when none is.
Bytes packed_smallest_by(const std::string& packer, std::size_t least = 0);
/// What --smallest must give for @p data: the smallest of every_packing's
/// (zopfli only for up to 8 MiB), a tie going to the one tried first.
SmallestDeflate smallest_deflate(const Bytes& data);
/// While it lives, libdeflate has no memory for a compressor: a packer
/// that runs out of it, in this process.
class LibdeflateWithoutMemory {
 public:
  LibdeflateWithoutMemory();
  ~LibdeflateWithoutMemory();
  LibdeflateWithoutMemory(const LibdeflateWithoutMemory&) = delete;
  LibdeflateWithoutMemory& operator=(const LibdeflateWithoutMemory&) = delete;
};
/// Decodes raw DEFLATE data with zlib; throws unless @p deflate is exactly
/// one whole stream, nothing after its final block.
Bytes inflate_raw(const Bytes& deflate);

/// An anonymous file holding @p data, positioned at its start.
std::FILE* stream_with(const Bytes& data);
/// Everything in @p stream from its start; the stream is left at its end.
Bytes contents_of(std::FILE* stream);

// Sets an environment variable (or unsets it, for null) for the tool runs
// of one test, and puts the old value back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_value_ = old != nullptr;
    old_value_ = had_value_ ? old : "";
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    if (had_value_) {
      setenv(name_.c_str(), old_value_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::string old_value_;
  bool had_value_ = false;
};

/// What a child run of the tool left behind.
struct RunResult {
  int exit_status = -1;  ///< exit code, or 128 + signal when killed
  std::string out;       ///< standard output
  std::string err;       ///< standard error
};

/// Limits put on a child run of the tool.
struct RunLimits {
  unsigned long long file_size = 0;      ///< largest file it may write (SIGXFSZ ignored); 0: none
  unsigned open_files = 0;               ///< descriptors it may hold; 0: no limit
  unsigned long long address_space = 0;  ///< bytes of memory it may map (ulimit -v); 0: no limit
  unsigned long long stack = 0;  ///< bytes of stack, each new thread's too (ulimit -s); 0: as it is
  /// Seconds of CPU it may use before the system ends it (SIGXCPU, then
  /// SIGKILL): a run that would spin forever fails instead; 0: no limit.
  unsigned cpu_seconds = 0;
  /// Seconds it may run before SIGALRM ends it: a run that would wait for
  /// ever fails instead; 0: no limit.
  unsigned wall_seconds = 0;
  /// Run as a user without privileges (nobody) when the tests run as root,
  /// so that permission bits bind the tool as they bind a user. Such a run
  /// starts a copy of the tool in a folder that every user may enter (see
  /// why_not_unprivileged).
  bool unprivileged = false;
};

/// Why the tool cannot be run without privileges (RunLimits::unprivileged)
/// in @p cwd; empty when it can. As root this makes, once, copies of the
/// tool and of the fault injector in a folder that every user may enter,
/// since the build folder may lie where only its owner can go (a home folder
/// of mode 0700, /root, a fresh mktemp -d), and starts the copy there as
/// nobody to see that it runs. A test skips, saying this reason, where it
/// is not empty.
std::string why_not_unprivileged(const std::string& cwd);

/// In a child process: closes every descriptor but the standard streams,
/// changes to @p cwd and runs the built tool with @p args in its place.
[[noreturn]] void exec_tool(const std::vector<std::string>& args, const std::string& cwd);

/// Runs the built tool with @p args in @p cwd, @p input as its standard
/// input (a pipe, closed after @p input), and collects its output.
RunResult run_tool(const std::vector<std::string>& args, const std::string& input,
                   const std::string& cwd, const RunLimits& limits = RunLimits{});

/// What a watched run of the tool had open as it exited.
struct WatchedExit {
  /// Each descriptor still open at the exit, by number: "N -> what /proc
  /// names" ("0 -> pipe:[1234]", "3 -> /tmp/x (deleted)").
  std::vector<std::string> open_at_exit;
  /// What /proc names the pipe that was the tool's standard input.
  std::string input_pipe;
};

/// run_tool, stopping the tool under ptrace as it exits to see which
/// descriptors it still has open (closed by the system a moment later).
RunResult run_tool_watched(const std::vector<std::string>& args, const std::string& input,
                           const std::string& cwd, WatchedExit& watched);

/// How a TerminalSession starts the tool.
struct TerminalOptions {
  /// TERM for the tool; empty: none at all.
  std::string term = "xterm";
  /// Under a small job-control shell that leads the terminal's session and
  /// runs the tool as its foreground job, so that Ctrl-Z stops it and
  /// foreground() and background() continue it (see stopped()).
  bool job_control = false;
};

/// The built tool on a pseudo-terminal, driven like a person at a keyboard.
class TerminalSession {
 public:
  TerminalSession(const std::vector<std::string>& args, const std::string& cwd,
                  const TerminalOptions& options = TerminalOptions{});
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  /// Reads the screen output until @p text has appeared @p times times in
  /// all; false if the tool stops or falls silent for seconds first.
  bool wait_for(const std::string& text, int times = 1);
  /// Types @p keys.
  void send(const std::string& keys);
  /// Waits for the tool to end; its exit status, or 128 + signal.
  int wait_exit();
  /// Whether the tool is still running after @p ms milliseconds more of
  /// reading its screen (false once it has ended; wait_exit then gives
  /// its status).
  bool still_running_after(int ms);
  /// The terminal's local modes (ICANON, ECHO, ...) as they stand now.
  unsigned long local_modes() const;
  /// Sets the terminal's local modes, as a user's stty would.
  void set_local_modes(unsigned long modes);
  /// The local modes before the tool started.
  unsigned long initial_modes() const { return initial_modes_; }
  /// Everything the tool has written to the terminal so far.
  const std::string& screen() const { return screen_; }

  // With job control only:
  /// Waits until the tool's job has stopped and the shell has taken the
  /// terminal back; the signal that stopped it, or 0 if it did not stop.
  int stopped();
  /// fg: gives the stopped job the terminal and continues it.
  void foreground();
  /// bg: continues the stopped job without giving it the terminal.
  void background();

 private:
  bool read_some(int timeout_ms);
  void tell_shell(char command);

  int master_ = -1;
  int slave_ = -1;
  int child_ = -1;
  int tool_ = -1;        ///< the tool's process (and group) under a job-control shell
  int to_shell_ = -1;    ///< commands to the job-control shell
  int from_shell_ = -1;  ///< what the job-control shell reports
  unsigned long initial_modes_ = 0;
  std::string screen_;
};

/// What a function run in a child process wrote.
struct ChildOutput {
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs @p body in a forked child whose standard output and error go to
/// files, and returns what it wrote there. The child's own standard streams
/// can thus be broken or redirected without disturbing the test.
ChildOutput run_in_child(const std::function<void()>& body);

/// The closing line and pause as a successful run ends with no key left.
extern const char* const CLOSING_AND_PAUSE;

/// The target menu as it appears on the screen, with its line end.
extern const std::string MENU;

/// The dialogue's two prompts, each as it is written, and the pause's request
/// for a key.
extern const std::string INPUT_PROMPT;
extern const std::string OUTPUT_PROMPT;
extern const std::string PAUSE_TEXT;
