// The option mode run as a script or a makefile runs it: nothing asked,
// nothing waited for, one line per failure, and the exit status says it all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codec/stream_pipes.h"
#include "tavrelo_version.h"
#include "test_support.h"

namespace {

const std::string USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";
const std::string LIST_HEADER = "format  stored  unpacked  ratio  name\n";

// One row of the listing: lengths in hexadecimal, the ratio stored/unpacked.
std::string list_row(const char* format, std::size_t stored, std::size_t unpacked,
                     const std::string& name, const std::string& note = "") {
  char line[512];
  std::snprintf(line, sizeof line, "%-6s  %6zX  %8zX  %4zu%%  %s%s\n", format, stored, unpacked,
                stored * 100 / unpacked, name.c_str(), note.c_str());
  return line;
}

class OptionModeTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_tool(args, input, dir.path());
  }
  Bytes file(const std::string& name) const { return read_file(dir.file(name)); }
  void put(const std::string& name, const Bytes& data) const { write_file(dir.file(name), data); }

  ScratchDir dir;
};

// ---- Help, version, usage errors --------------------------------------------

TEST_F(OptionModeTest, HelpAndVersionGoToStandardOutput) {
  for (const char* word : {"-h", "--help"}) {
    const RunResult help = run({word});
    EXPECT_EQ(help.exit_status, 0) << word;
    EXPECT_EQ(help.out.rfind("Usage: tavrelo [FILE]", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  for (const char* word : {"-V", "--version"}) {
    const RunResult version = run({word});
    EXPECT_EQ(version.exit_status, 0) << word;
    EXPECT_EQ(version.out, std::string("tavrelo ") + TAVRELO_VERSION + "\n");
    EXPECT_EQ(version.err, "");
  }
}

TEST_F(OptionModeTest, UsageErrorsGiveStatusTwoAndAHintWithoutAnyPrompt) {
  put("a.raw", bytes_of("data"));
  const std::vector<std::vector<std::string>> command_lines = {
      {"-2"},       {"-2", "-3", "a.raw"}, {"-f", "a.raw"}, {"-2", "-o", "x", "a.raw", "a.raw"},
      {"-d", "-o"}, {"-t", "-f", "a.raw"}, {"-d", "-"},     {"-h", "a.raw"},
  };
  for (const auto& args : command_lines) {
    const RunResult result = run(args, "2\n0\n");  // keys that a prompt would take
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    ASSERT_GE(result.err.size(), USAGE_HINT.size()) << shown;
    EXPECT_EQ(result.err.rfind("Tavrelo: ", 0), 0u) << shown;
    EXPECT_EQ(result.err.substr(result.err.size() - USAGE_HINT.size()), USAGE_HINT) << shown;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.raw"}) << shown;
  }
}

TEST_F(OptionModeTest, AnyOtherFirstArgumentKeepsTheDialogue) {
  const Bytes data = text_like_bytes(3000);
  put("game.1172", make_container(data, 0x72));
  put("b.raw", bytes_of("plain"));
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    const char* made;
    int status;  // 1 where a name is no file
  };
  const Case cases[] = {
      {{"-x", "game.1172"}, "", "game.bin", 1},    // an unknown option is just another name
      {{"game.1172", "-2"}, "", "game.bin", 1},    // "-2" is a name too: no such file
      {{"game.1172", "b.raw"}, "2", "b.1172", 0},  // both are converted
      {{"--", "game.1172"}, "", "game.bin", 0},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args, c.keys);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, c.status) << shown << result.err;
    EXPECT_NE(result.out.find("All done.  Off to your mischief now..."), std::string::npos)
        << shown;
    EXPECT_TRUE(file_exists(dir.file(c.made))) << shown;
    unlink(dir.file(c.made).c_str());
  }
  const RunResult named = run({"game.1172", "-2"});
  EXPECT_EQ(named.err, "Tavrelo: -2: No such file or directory\n");
}

// ---- Test and list ---------------------------------------------------------

struct Fixture {
  const char* name;
  Bytes contents;
};

// Whole, cut short, plain, and a zlib stream under a header the dialogue
// does not recognise by itself.
std::vector<Fixture> judged_files(const Bytes& data) {
  Bytes cut = make_container(data, 0x73);
  cut.resize(cut.size() - 1);
  return {{"whole.1172", make_container(data, 0x72)},
          {"whole.1173", make_container(data, 0x73)},
          {"whole.zlib", zlib_compress(data)},
          {"default.zlib", zlib_compress(data, 6)},
          {"cut.1173", cut},
          {"plain.txt", bytes_of("just text")}};
}

TEST_F(OptionModeTest, TestJudgesEachFileAsUnpackingWouldAndWritesNothing) {
  const Bytes data = text_like_bytes(2 * CHUNK_SIZE + 3);
  std::vector<std::string> args = {"-t", "-v"};
  for (const Fixture& f : judged_files(data)) {
    put(f.name, f.contents);
    args.push_back(f.name);
  }
  const RunResult result = run(args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "whole.1172: OK\n"
            "whole.1173: OK\n"
            "whole.zlib: OK\n"
            "default.zlib: OK\n"
            "Tavrelo: cut.1173: invalid or incomplete deflate data\n"
            "Tavrelo: plain.txt: not a 1172 or 1173 container or a zlib stream\n");
  EXPECT_EQ(list_dir(dir.path()).size(), 6u);  // nothing written beside them

  const RunResult quiet = run({"-t", "whole.1172", "whole.zlib"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(OptionModeTest, ListShowsFormatLengthsAndRatio) {
  const Bytes data = text_like_bytes(2 * CHUNK_SIZE + 3);
  std::vector<std::string> args = {"-l"};
  for (const Fixture& f : judged_files(data)) {
    put(f.name, f.contents);
    args.push_back(f.name);
  }
  Bytes wrong_field = make_container(data, 0x73);
  wrong_field[4] ^= 0x01;
  put("field.1173", wrong_field);
  args.push_back("field.1173");
  put("numbers.txt", bytes_of("80 passes the zlib header check"));  // 0x3830 = 31 * 464
  args.push_back("numbers.txt");

  const RunResult result = run(args);
  EXPECT_EQ(result.exit_status, 1);  // the cut-short file
  EXPECT_EQ(result.err, "Tavrelo: cut.1173: invalid or incomplete deflate data\n");
  const std::size_t z = zlib_compress(data).size();
  const std::size_t z6 = zlib_compress(data, 6).size();
  const std::size_t field = data.size() & 0xFFFFFF;
  char field_note[64];
  std::snprintf(field_note, sizeof field_note, "  (length field %zX, not %zX)", field ^ 0x01,
                field);
  const std::string before_cut =
      LIST_HEADER + list_row("1172", z - 4, data.size(), "whole.1172") +
      list_row("1173", z - 1, data.size(), "whole.1173", "  (length field ok)") +
      list_row("zlib", z, data.size(), "whole.zlib") +
      list_row("zlib", z6, data.size(), "default.zlib");
  const std::string after_cut = "plain        9         -      -  plain.txt\n" +
                                list_row("1173", z - 1, data.size(), "field.1173", field_note) +
                                "plain       1F         -      -  numbers.txt\n";
  EXPECT_EQ(result.out.rfind(before_cut, 0), 0u) << result.out;
  // The cut-short file is listed with what could be decoded.
  const std::size_t cut_row = before_cut.size();
  const std::size_t cut_end = result.out.find('\n', cut_row) + 1;
  const std::string cut = result.out.substr(cut_row, cut_end - cut_row);
  EXPECT_EQ(cut.rfind("1173    ", 0), 0u) << cut;
  EXPECT_NE(cut.find("  cut.1173  (not whole)\n"), std::string::npos) << cut;
  EXPECT_EQ(result.out.substr(cut_end), after_cut);
}

TEST_F(OptionModeTest, StandardInputIsReadWholeForTestAndList) {
  const Bytes data = random_bytes(100000, 3);  // more than a pipe holds
  const Bytes container = make_container(data, 0x72);
  const RunResult test = run({"-t", "-v", "-"}, std::string(container.begin(), container.end()));
  EXPECT_EQ(test.exit_status, 0) << test.err;
  EXPECT_EQ(test.err, "-: OK\n");
  const RunResult list = run({"-l", "-"}, std::string(container.begin(), container.end()));
  EXPECT_EQ(list.exit_status, 0) << list.err;
  EXPECT_EQ(list.out, LIST_HEADER + list_row("1172", container.size(), data.size(), "-"));
}

// ---- Pack and unpack ---------------------------------------------------------

std::string hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zX", value);
  return text;
}

TEST_F(OptionModeTest, EachOperationWritesExactBytesSilently) {
  const Bytes plain = text_like_bytes(3 * CHUNK_SIZE + 11);
  struct Case {
    std::vector<std::string> args;
    const char* input;
    Bytes contents;
    const char* output;
    Bytes expected;
  };
  const Case cases[] = {
      {{"-2", "level.raw"}, "level.raw", plain, "level.1172", make_container(plain, 0x72)},
      {{"--1173", "level.raw"}, "level.raw", plain, "level.1173", make_container(plain, 0x73)},
      {{"-d", "game.1172"}, "game.1172", make_container(plain, 0x72), "game.bin", plain},
      {{"--unpack", "game.1173"}, "game.1173", make_container(plain, 0x73), "game.bin", plain},
      {{"-d", "s.zlib"}, "s.zlib", zlib_compress(plain), "s.bin", plain},
      // Any zlib header, as key 0 takes it; and a container packed again.
      {{"-d", "d.z"}, "d.z", zlib_compress(plain, 1), "d.bin", plain},
      {{"-2", "-o", "again.out", "again.1172"},
       "again.1172",
       make_container(plain, 0x72),
       "again.out",
       make_container(make_container(plain, 0x72), 0x72)},
      {{"-o", "named.pak", "-3", "level.raw"},
       "level.raw",
       plain,
       "named.pak",
       make_container(plain, 0x73)},
      {{"--output=x.bin", "-d", "game.1172"},
       "game.1172",
       make_container(plain, 0x72),
       "x.bin",
       plain},
  };
  for (const auto& c : cases) {
    ScratchDir here;
    write_file(here.file(c.input), c.contents);
    const RunResult result = run_tool(c.args, "", here.path());
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 0) << shown << result.err;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_EQ(read_file(here.file(c.output)), c.expected) << shown;
    EXPECT_EQ(read_file(here.file(c.input)), c.contents) << shown;
    EXPECT_EQ(list_dir(here.path()).size(), 2u) << shown;  // no temporary file left
  }
}

TEST_F(OptionModeTest, VerboseSaysWhatWasWrittenAndHowLarge) {
  const Bytes plain = text_like_bytes(5000);
  put("level.raw", plain);
  const Bytes container = make_container(plain, 0x72);
  const std::string ratio = std::to_string(container.size() * 100 / plain.size()) + "%";
  const RunResult packed = run({"-2", "-v", "level.raw"});
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  EXPECT_EQ(packed.err, "level.raw -> level.1172: " + hex(plain.size()) + " -> " +
                            hex(container.size()) + " (" + ratio + ")\n");
  const RunResult unpacked = run({"-d", "-v", "-o", "back.raw", "level.1172"});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.err, "level.1172 -> back.raw: " + hex(container.size()) + " -> " +
                              hex(plain.size()) + " (" + ratio + ")\n");
  EXPECT_EQ(file("back.raw"), plain);
}

TEST_F(OptionModeTest, SeveralFilesGoOnPastAFailure) {
  const Bytes a = text_like_bytes(1000);
  const Bytes c = random_bytes(2000, 4);
  Bytes cut = make_container(text_like_bytes(90000), 0x72);
  cut.resize(cut.size() / 2);
  put("a.1172", make_container(a, 0x72));
  put("b.1172", cut);
  put("c.1173", make_container(c, 0x73));
  put("d.txt", bytes_of("not packed"));
  const RunResult result = run({"-d", "a.1172", "b.1172", "missing.1172", "d.txt", "c.1173"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Tavrelo: b.1172: invalid or incomplete deflate data\n"
            "Tavrelo: missing.1172: cannot open: No such file or directory\n"
            "Tavrelo: d.txt: not a 1172 or 1173 container or a zlib stream\n");
  EXPECT_EQ(file("a.bin"), a);
  EXPECT_EQ(file("c.bin"), c);
  // The cut-short file keeps what could be decoded, as in the dialogue; the
  // plain file made no output at all.
  EXPECT_TRUE(file_exists(dir.file("b.bin")));
  EXPECT_FALSE(file_exists(dir.file("d.bin")));
}

TEST_F(OptionModeTest, StandardInputAndOutputCarryTheData) {
  const Bytes plain = random_bytes(150000, 8);  // more than a pipe holds
  const Bytes container = make_container(plain, 0x73);
  put("level.raw", plain);
  put("game.1173", container);

  const RunResult to_pipe = run({"-d", "-o", "-", "game.1173"});
  EXPECT_EQ(to_pipe.exit_status, 0) << to_pipe.err;
  EXPECT_EQ(to_pipe.out, std::string(plain.begin(), plain.end()));
  const RunResult packed_to_pipe = run({"-3", "-o", "-", "level.raw"});
  EXPECT_EQ(packed_to_pipe.exit_status, 0) << packed_to_pipe.err;
  EXPECT_EQ(packed_to_pipe.out, std::string(container.begin(), container.end()));

  const RunResult from_pipe =
      run({"-d", "-o", "from.bin", "-"}, std::string(container.begin(), container.end()));
  EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.err;
  EXPECT_EQ(file("from.bin"), plain);
  const RunResult pipe_to_pipe =
      run({"-2", "-o", "-", "-"}, std::string(plain.begin(), plain.end()));
  EXPECT_EQ(pipe_to_pipe.exit_status, 0) << pipe_to_pipe.err;
  const Bytes packed = make_container(plain, 0x72);
  EXPECT_EQ(pipe_to_pipe.out, std::string(packed.begin(), packed.end()));
  EXPECT_EQ(pipe_to_pipe.err, "");
}

TEST_F(OptionModeTest, AnExistingOutputIsReplacedOnlyWithForce) {
  const Bytes plain = text_like_bytes(4000);
  put("game.1172", make_container(plain, 0x72));
  put("game.bin", bytes_of("the user's own work"));
  const RunResult refused = run({"-d", "game.1172"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "Tavrelo: game.bin: already exists (-f replaces it)\n");
  EXPECT_EQ(file("game.bin"), bytes_of("the user's own work"));

  // Nothing is lost in writing a device, so it needs no -f.
  const RunResult device = run({"-d", "-o", "/dev/null", "game.1172"});
  EXPECT_EQ(device.exit_status, 0) << device.err;

  const RunResult forced = run({"-d", "-f", "game.1172"});
  EXPECT_EQ(forced.exit_status, 0) << forced.err;
  EXPECT_EQ(file("game.bin"), plain);

  // A failed unpacking with -f still loses nothing: the file stays as it was.
  put("game.bin", bytes_of("the user's own work"));
  put("cut.1172", {0x11, 0x72, 0x00});
  const RunResult failed = run({"-d", "-f", "-o", "game.bin", "cut.1172"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err,
            "Tavrelo: cut.1172: invalid or incomplete deflate data\n"
            "Tavrelo: game.bin: left as it was\n");
  EXPECT_EQ(file("game.bin"), bytes_of("the user's own work"));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cut.1172", "game.1172", "game.bin"}));
}

TEST_F(OptionModeTest, TheInputIsNeverItsOwnOutput) {
  const Bytes plain = text_like_bytes(4000);
  put("x.bin", make_container(plain, 0x72));  // x.bin unpacks to x.bin
  ASSERT_EQ(symlink("x.bin", dir.file("link.bin").c_str()), 0);
  put("level.1172", plain);  // plain data that packs into its own name
  struct Case {
    std::vector<std::string> args;
    const char* refused;
  };
  const Case cases[] = {
      {{"-d", "-f", "x.bin"}, "x.bin"},
      {{"-d", "-f", "-o", "link.bin", "x.bin"}, "link.bin"},
      {{"-2", "-f", "level.1172"}, "level.1172"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exit_status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, std::string("Tavrelo: ") + c.refused + ": is the input file\n");
  }
  EXPECT_EQ(file("x.bin"), make_container(plain, 0x72));
  EXPECT_EQ(file("level.1172"), plain);
}

TEST_F(OptionModeTest, NoContainerIsWrittenOntoATerminal) {
  put("level.raw", text_like_bytes(3000));
  put("game.1172", make_container(bytes_of("readable text"), 0x72));
  {
    TerminalSession session({"-2", "-o", "-", "level.raw"}, dir.path());
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_NE(session.screen().find(
                  "Tavrelo: -: standard output is a terminal: no container is written there"),
              std::string::npos)
        << session.screen();
  }
  // Unpacked data may well be read there.
  TerminalSession unpacked({"-d", "-o", "-", "game.1172"}, dir.path());
  EXPECT_EQ(unpacked.wait_exit(), 0);
  EXPECT_NE(unpacked.screen().find("readable text"), std::string::npos) << unpacked.screen();
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "level.raw"}));
}

}  // namespace
