// The option mode run as a script or a makefile runs it: nothing asked,
// nothing waited for, one line per failure, and the exit status says it all.
#include <gtest/gtest.h>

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
  };
  const Case cases[] = {
      {{"-x", "game.1172"}, "", "game.bin"},  // an unknown option is just an earlier argument
      {{"game.1172", "-2"}, "game.1172\n", "game.bin"},  // "-2" is the last argument: no such file
      {{"game.1172", "b.raw"}, "2", "b.1172"},           // the last of two names
      {{"--", "game.1172"}, "", "game.bin"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args, c.keys);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 0) << shown << result.err;
    EXPECT_NE(result.out.find("All done.  Off to your mischief now..."), std::string::npos)
        << shown;
    EXPECT_TRUE(file_exists(dir.file(c.made))) << shown;
    unlink(dir.file(c.made).c_str());
  }
  const RunResult prompted = run({"game.1172", "-2"}, "game.1172\n");
  EXPECT_EQ(prompted.out.rfind("\nYour binary please? ", 0), 0u) << prompted.out;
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
                                list_row("1173", z - 1, data.size(), "field.1173", field_note);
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

}  // namespace
