// -s run as a user runs it over an image: the rows, what a FILE that cannot
// be read gives, standard input and pipes, --min-packed, and the statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/scan_file.h"
#include "image/container_rule.h"
#include "test_support.h"

namespace {

// Builds images in memory whose container offsets and sizes are known, runs the tool on them in a
// scratch folder, and compares its output and exit status with exact expectations. Image keeps
// bytes and expected rows in step: add() notes where a container starts as it appends it, and
// rows() prints those notes through the local scan_row(). A file must be put() in the folder
// before run() can name it. Two tests depart from this: one calls the program's row formatter
// directly, the other forks to choose the child's standard output.
const std::string SCAN_HEADER = "offset      format        stored      unpacked  ratio  name\n";
const std::string USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";

// The ratio is a whole percentage rounded down, so 12345 of 45678 gives 27, and unpacked must not
// be zero. A row over 511 characters would be cut and lose its newline.
std::string scan_row(unsigned long long offset, const char* format, std::size_t stored,
                     std::size_t unpacked, const std::string& name) {
  char line[512];
  std::snprintf(line, sizeof line, "0x%08llX  %-6s  %12zu  %12zu  %4zu%%  %s\n", offset, format,
                stored, unpacked, stored * 100 / unpacked, name.c_str());
  return line;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An image of three containers and filler, and the rows -s gives for it.
struct Image {
  Bytes bytes;
  std::string rows(const std::string& name) const {
    std::string out;
    for (const Row& row : found) {
      out += scan_row(row.offset, row.format, row.stored, row.unpacked, name);
    }
    return out;
  }
  struct Row {
    std::size_t offset;
    const char* format;
    std::size_t stored;
    std::size_t unpacked;
  };
  std::vector<Row> found;
  // The offset is the size before the append, so the push has to come first: after 0x400 bytes of
  // filler the first container is noted at 0x400.
  void add(const Bytes& container, const char* format, std::size_t unpacked) {
    found.push_back({bytes.size(), format, container.size(), unpacked});
    bytes = concat(bytes, container);
  }
};

// Zeros separate the first two containers, but the zlib stream begins at the very byte after the
// second, so the scan must pick up right where a container ends.
Image game_image() {
  const Bytes text = text_like_bytes(40000);
  const Bytes other = text_like_bytes(700);
  Image image;
  image.bytes = random_bytes(0x400, 1);
  image.add(make_container(text, 0x72), "1172", text.size());
  image.bytes = concat(image.bytes, Bytes(3000, 0));
  image.add(make_container(other, 0x73), "1173", other.size());
  image.add(zlib_compress(text), "zlib", text.size());
  image.bytes = concat(image.bytes, random_bytes(5000, 2));
  return image;
}

class ScanTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_tool(args, input, dir.path());
  }
  void put(const std::string& name, const Bytes& data) const { write_file(dir.file(name), data); }
  ScratchDir dir;
};

TEST_F(ScanTest, ListsEachContainerByOffsetUnderOneHeader) {
  const Image image = game_image();
  put("game.img", image.bytes);
  put("plain.bin", random_bytes(20000, 5));
  // Short option, long option and a cluster after the file name must act alike, and neither -k nor
  // -q may change the rows.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-s", "game.img"},
                                               {"--scan", "-k", "game.img"},
                                               {"game.img", "-sq"}}) {
    const RunResult result = run(args);
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 0) << shown << result.err;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_EQ(result.out, SCAN_HEADER + image.rows("game.img")) << shown;
  }
  // No container: the header alone, and no failure.
  const RunResult none = run({"-s", "plain.bin", "game.img", "plain.bin"});
  EXPECT_EQ(none.exit_status, 0) << none.err;
  EXPECT_EQ(none.out, SCAN_HEADER + image.rows("game.img"));
  const RunResult empty = run({"-s", "plain.bin"});
  EXPECT_EQ(empty.exit_status, 0);
  EXPECT_EQ(empty.out, SCAN_HEADER);
}

// The failures come at different steps: missing.img cannot be opened, while folder fails only when
// it is read. game.img stands last, so its rows prove that the run went on although the status
// stays 1.
TEST_F(ScanTest, AFileThatCannotBeReadFailsAndTheOthersGoOn) {
  const Image image = game_image();
  put("game.img", image.bytes);
  mkdir(dir.file("folder").c_str(), 0755);
  const RunResult result = run({"-s", "missing.img", "folder", "game.img"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Tavrelo: missing.img: cannot open: No such file or directory\n"
            "Tavrelo: folder: error reading input: Is a directory\n");
  EXPECT_EQ(result.out, SCAN_HEADER + image.rows("game.img"));
}

TEST_F(ScanTest, StandardInputAndPipesAreStagedAndScanned) {
  const Image image = game_image();
  const std::string bytes(image.bytes.begin(), image.bytes.end());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-s"}, {"-s", "-"}, {"-s", "/dev/stdin"}}) {
    const RunResult result = run(args, bytes);
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 0) << shown << result.err;
    // With no operand the name column shows "-"; otherwise it shows the operand as typed, so
    // /dev/stdin keeps its own name.
    EXPECT_EQ(result.out, SCAN_HEADER + image.rows(args.size() == 1 ? "-" : args[1])) << shown;
  }
}

TEST_F(ScanTest, MinPackedFindsShortFixedBlockContainers) {
  // A short asset packed with fixed codes: under 64 bytes of DEFLATE data.
  const Bytes small = bytes_of("a small asset, a small asset");
  const Bytes deflate = deflate_raw(small, 9, Z_FIXED);
  ASSERT_LT(deflate.size(), 64u);
  const Bytes container = concat({0x11, 0x72}, deflate);
  put("small.img", concat(concat(Bytes(100, 0), container), Bytes(100, 0)));
  // The stored column includes the two header bytes, making it deflate.size() + 2, but none of the
  // zeros that follow.
  const std::string row = scan_row(100, "1172", container.size(), small.size(), "small.img");
  struct Case {
    std::vector<std::string> args;
    std::string rows;
  };
  // The limit is inclusive and counts the DEFLATE data alone: at deflate.size() + 1 the row goes,
  // although the container with its header is still one byte longer than that.
  const Case cases[] = {
      {{"-s", "small.img"}, ""},
      {{"-s", "--min-packed", "1", "small.img"}, row},
      {{"-s", "--min-packed=" + std::to_string(deflate.size()), "small.img"}, row},
      {{"-s", "--min-packed=" + std::to_string(deflate.size() + 1), "small.img"}, ""},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exit_status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, SCAN_HEADER + c.rows) << ::testing::PrintToString(c.args);
  }
}

// The file exists, so status 2 comes from the command line alone, and the empty output shows that
// not even the header is printed.
TEST_F(ScanTest, UsageErrorsReadNothing) {
  put("game.img", game_image().bytes);
  const std::vector<std::vector<std::string>> command_lines = {
      {"-s", "-o", "x", "game.img"},
      {"-s", "-c", "game.img"},
      {"-s", "-f", "game.img"},
      {"-s", "--keep-partial", "game.img"},
      {"-s", "--min-packed", "0", "game.img"},
      {"-l", "--min-packed", "9", "game.img"},
      {"-s", "-l", "game.img"},
      {"-s", "-y", "game.img"},
  };
  for (const auto& args : command_lines) {
    const RunResult result = run(args);
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // Some message must stand before the hint. This also has to end the test on a shorter text,
    // for which the subtraction below would wrap around.
    ASSERT_GT(result.err.size(), USAGE_HINT.size()) << shown;
    EXPECT_EQ(result.err.substr(result.err.size() - USAGE_HINT.size()), USAGE_HINT) << shown;
  }
}

TEST_F(ScanTest, ReadsAtOffsetsAreRetriedAndTheirFailuresTold) {
  // The image goes on past the first piece that the scan reads, so that a
  // later read can fail after rows have gone out.
  Image image = game_image();
  image.bytes = concat(image.bytes, random_bytes(3u << 20, 9));
  const Bytes tail_data = text_like_bytes(9000);
  image.add(make_container(tail_data, 0x73), "1173", tail_data.size());
  put("game.img", image.bytes);
  const std::string all_rows = SCAN_HEADER + image.rows("game.img");
  std::string first_rows = SCAN_HEADER + image.rows("game.img");
  // The file name holds no "0x", so the last one found starts the last row's offset; the header
  // and three rows remain.
  first_rows.resize(first_rows.rfind("0x"));  // all but the last row
  struct Case {
    const char* recipe;
    int status;
    std::string out;
    std::string err;
  };
  // An interrupted or short read must leave the result unchanged. EIO keeps what was already
  // printed: the header alone when the first read fails, three rows when the third does.
  const Case cases[] = {
      {"pread:1:EINTR", 0, all_rows, ""},
      {"pread:*:short", 0, all_rows, ""},
      {"pread:1:EIO", 1, SCAN_HEADER,
       "Tavrelo: game.img: error reading input: Input/output error\n"},
      {"pread:3:EIO", 1, first_rows,
       "Tavrelo: game.img: error reading input: Input/output error\n"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment preload("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY);
    ScopedEnvironment faults("TAVRELO_FAULTS", c.recipe);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer stops at startup if another library is preloaded ahead of its runtime,
    // unless this check is off. Options already set are copied first, because getenv's pointer may
    // not survive the change.
    const std::string asan_options =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    ScopedEnvironment asan_setting("ASAN_OPTIONS", asan_options.c_str());
    const RunResult result = run({"-s", "game.img"});
    EXPECT_EQ(result.exit_status, c.status) << c.recipe;
    EXPECT_EQ(result.out, c.out) << c.recipe;
    EXPECT_EQ(result.err, c.err) << c.recipe;
  }
}

// Eight digits are a minimum: 0xFFFFFFFF just fills them, while 0x100000010 takes nine and pushes
// the later columns one place right. The two-argument call is the program's formatter; the helper
// above needs five.
TEST(ScanRow, TheOffsetTakesMoreDigitsWhereItNeedsThem) {
  struct Case {
    std::uint64_t offset;
    const char* column;
  };
  const Case cases[] = {
      {0, "0x00000000"},
      {0x400, "0x00000400"},
      {0xFFFFFFFFu, "0xFFFFFFFF"},
      {0x100000010ull, "0x100000010"},
      {0xFEDCBA9876543210ull, "0xFEDCBA9876543210"},
  };
  for (const Case& c : cases) {
    FoundContainer container;
    container.offset = c.offset;
    container.kind = KIND_1173;
    container.slot = 12345;
    container.unpacked = 45678;
    EXPECT_EQ(scan_row("game.img", container),
              std::string(c.column) + "  1173           12345         45678    27%  game.img\n");
  }
}

TEST_F(ScanTest, AStandardOutputThatFailsIsAFailure) {
  put("game.img", game_image().bytes);
  const pid_t child = fork();
  if (child == 0) {
    // Writes to /dev/full fail with ENOSPC. The redirections must come before exec, which leaves
    // both standard descriptors open for the tool.
    const int full = open("/dev/full", O_WRONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    exec_tool({"-s", "game.img"}, dir.path());
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
