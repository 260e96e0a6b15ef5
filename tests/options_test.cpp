// The option mode's grammar: which first words open it, how the words sort
// into options and FILEs, and which command lines are usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

using Words = std::vector<std::string>;

TEST(Options, OnlyTheOptionsOpenTheOptionMode) {
  for (const char* word : {"-2",
                           "-3",
                           "-d",
                           "-t",
                           "-l",
                           "-h",
                           "-V",
                           "-o",
                           "-f",
                           "-v",
                           "--1172",
                           "--1173",
                           "--unpack",
                           "--test",
                           "--list",
                           "--help",
                           "--version",
                           "--output",
                           "--output=x.bin",
                           "--force",
                           "--verbose"}) {
    EXPECT_TRUE(is_option(word)) << word;
  }
  for (const char* word :
       {"game.1172", "-x", "-", "--", "-2f", "-df", "--unpak", "-D", "", "--output-x", "2"}) {
    EXPECT_FALSE(is_option(word)) << word;
  }
}

TEST(Options, ValidCommandLines) {
  struct Case {
    Words words;
    Operation operation;
    bool has_output;
    std::string output;
    bool force;
    bool verbose;
    Words files;
  };
  const Case cases[] = {
      {{"-2", "a.raw"}, OPERATION_PACK_1172, false, "", false, false, {"a.raw"}},
      {{"--1173", "a", "b"}, OPERATION_PACK_1173, false, "", false, false, {"a", "b"}},
      {{"-f", "-v", "-d", "x.1172"}, OPERATION_UNPACK, false, "", true, true, {"x.1172"}},
      {{"-o", "out.bin", "--unpack", "x"}, OPERATION_UNPACK, true, "out.bin", false, false, {"x"}},
      {{"--output=o.1172", "-2", "in"}, OPERATION_PACK_1172, true, "o.1172", false, false, {"in"}},
      {{"-o", "-", "-d", "-"}, OPERATION_UNPACK, true, "-", false, false, {"-"}},
      // -o takes the next word whatever it looks like.
      {{"-o", "-d", "-2", "in"}, OPERATION_PACK_1172, true, "-d", false, false, {"in"}},
      // Every word from the first FILE on is a FILE, and so is every word after --.
      {{"-t", "a", "-f", "-v"}, OPERATION_TEST, false, "", false, false, {"a", "-f", "-v"}},
      {{"-l", "--", "-2", "--"}, OPERATION_LIST, false, "", false, false, {"-2", "--"}},
      {{"-t", "-v", "-"}, OPERATION_TEST, false, "", false, true, {"-"}},
      {{"-d", "--", "-q.1172"}, OPERATION_UNPACK, false, "", false, false, {"-q.1172"}},
      {{"-h"}, OPERATION_HELP, false, "", false, false, {}},
      {{"--version"}, OPERATION_VERSION, false, "", false, false, {}},
  };
  for (const auto& c : cases) {
    const CommandLine line = parse_command_line(c.words);
    const std::string shown = ::testing::PrintToString(c.words);
    EXPECT_EQ(line.error, "") << shown;
    EXPECT_EQ(line.operation, c.operation) << shown;
    EXPECT_EQ(line.has_output, c.has_output) << shown;
    EXPECT_EQ(line.output, c.output) << shown;
    EXPECT_EQ(line.force, c.force) << shown;
    EXPECT_EQ(line.verbose, c.verbose) << shown;
    EXPECT_EQ(line.files, c.files) << shown;
  }
}

TEST(Options, UsageErrorsSayWhatIsWrong) {
  struct Case {
    Words words;
    const char* error;
  };
  const Case cases[] = {
      {{"-f", "x"}, "no operation given: one of -2, -3, -d, -t, -l, -h and -V is needed"},
      {{"-2", "-3", "x"}, "one operation at a time: -2 and -3"},
      {{"-d", "-d", "x"}, "one operation at a time: -d and -d"},
      {{"-2"}, "no FILE given"},
      {{"-d", "--"}, "no FILE given"},
      {{"-2", "-o"}, "-o needs the name of the output"},
      {{"-d", "--output=", "x"}, "--output needs the name of the output"},
      {{"-2", "-o", "a", "-o", "b", "x"}, "the output is named twice: -o and -o"},
      {{"-2", "-o", "out", "a", "b"}, "-o names the output of a single FILE"},
      {{"-t", "-f", "x"}, "-f goes only with -2, -3 and -d"},
      {{"-l", "-o", "x", "y"}, "-o goes only with -2, -3 and -d"},
      {{"-l", "-v", "x"}, "-v goes only with -2, -3, -d and -t"},
      {{"-h", "x"}, "-h takes no other option and no FILE"},
      {{"--version", "-v"}, "--version takes no other option and no FILE"},
      {{"-d", "-"},
       "standard input ('-') has no name to derive the output's from: name it with -o"},
      {{"-t", "-", "-"}, "standard input ('-') can be read only once"},
      {{"-2", "-q", "a"}, "unknown option -q (a FILE named so goes after --)"},
      {{"-2", "--forse", "a"}, "unknown option --forse (a FILE named so goes after --)"},
      {{"--1172", "--force=yes", "a"},
       "unknown option --force=yes (a FILE named so goes after --)"},
      {{"-d", "-2f", "a"}, "unknown option -2f (a FILE named so goes after --)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_command_line(c.words).error, c.error) << ::testing::PrintToString(c.words);
  }
}

TEST(Options, HelpFitsOnAScreen) {
  const std::string text = usage_text();
  std::size_t lines = 0;
  for (char c : text) {
    lines += c == '\n' ? 1u : 0u;
  }
  EXPECT_LE(lines, 24u);
  EXPECT_EQ(text.back(), '\n');
  for (const char* option : {"-2", "-3", "-d", "-t", "-l", "-o", "-f", "-v", "--help"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
