// The option mode's grammar: which command lines open it, how the words sort
// into options and FILEs, and which command lines are usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "test_support.h"

namespace {

using Words = std::vector<std::string>;

// The choice between the two modes is tested on its own, before any parsing: is_option_mode looks
// only at the shape of the words. A word counts when it starts with '-', is longer than "-" alone
// and stands before any "--".
TEST(Options, AnyWordThatLooksLikeAnOptionOpensTheOptionMode) {
  // A word need not be a known option to count. "-y" and "--decompress" open the option mode here,
  // and the usage error table below expects parse_command_line to refuse both as unknown options.
  // The option may also stand anywhere: in the "--unp" row it is the third word, after two names.
  const Words option_mode[] = {
      {"-2", "a.raw"},
      {"game.1172", "-d"},
      {"-y", "game.1172"},
      {"--decompress", "g"},
      {"a", "b", "--unp"},
      {"-2f"},
      {"-o"},
      {"x", "-v", "--", "y"},
      {"-", "-t"},
  };
  for (const Words& words : option_mode) {
    // The printed words are what tells a failing row apart, since every row fails on this same
    // expression.
    EXPECT_TRUE(is_option_mode(words)) << ::testing::PrintToString(words);
  }
  // The dialogue's own command lines: names, "-" alone, and anything after "--".
  const Words dialogue[] = {
      {},         {"game.1172"}, {"a", "b"},        {"-"},
      {"--"},     {"", "x"},     {"--", "-2", "x"}, {"game.1172", "--", "--unpack"},
      {"-", "x"},
  };
  // The near misses matter most here: the empty word has no first character to look at, "-" is a
  // name and not an option, and in {"--", "-2", "x"} the -2 comes too late because "--" has
  // already ended the search.
  for (const Words& words : dialogue) {
    EXPECT_FALSE(is_option_mode(words)) << ::testing::PrintToString(words);
  }
}

// Each row is compared with the whole parsed result, so it also states what must stay unset: a row
// that gives no flags demands that all six of them are false. A new field of CommandLine is
// covered only once it gets a column or a letter here.
TEST(Options, ValidCommandLines) {
  struct Case {
    Words words;
    Operation operation;
    // Null demands both has_output false and an empty output string, while "-" is a real value
    // meaning standard output. So a bare -d expects "-", because it filters standard input to
    // standard output, but a bare -t expects null, because a test writes nothing.
    const char* output;  // null: no output named
    // These are the FILEs after parsing, not as typed: a command line without one is expected to
    // yield {"-"}, except for help and version, which yield an empty list.
    Words files;
    // Order does not matter, as each letter is looked up by itself. Options without a letter, such
    // as -k, are only shown to be accepted and to set none of these flags. The default lets a row
    // stop after its FILEs.
    const char* flags = "";  // f force, v verbose, q quiet, p keep-partial, n no FILE given,
                             // s smallest
  };
  // Worked example: in -dfoOUT, d picks the operation, f sets force, and o takes the rest of the
  // word, OUT, as its argument. In {"-o", "-d", "-2", "in"} the -d is used up as the output's
  // name, so -2 is the only operation and there is no clash. "--keep" matches one option exactly
  // and must not set 'p', whereas "--keep-p" fits only --keep-partial and does.
  const Case cases[] = {
      {{"-2", "a.raw"}, OPERATION_PACK_1172, nullptr, {"a.raw"}},
      {{"--1173", "a", "b"}, OPERATION_PACK_1173, nullptr, {"a", "b"}},
      // Options before, between and after the FILEs, which keep their order.
      {{"game.1172", "-d", "-o", "out.bin"}, OPERATION_UNPACK, "out.bin", {"game.1172"}},
      {{"b", "-t", "a", "-v", "c"}, OPERATION_TEST, nullptr, {"b", "a", "c"}, "v"},
      {{"-f", "-v", "-d", "x.1172"}, OPERATION_UNPACK, nullptr, {"x.1172"}, "fv"},
      // Bundles, and an argument glued to its option.
      {{"-dfv", "x"}, OPERATION_UNPACK, nullptr, {"x"}, "fv"},
      {{"-2f", "x"}, OPERATION_PACK_1172, nullptr, {"x"}, "f"},
      {{"-oOUT", "-d", "x"}, OPERATION_UNPACK, "OUT", {"x"}},
      {{"-dfoOUT", "x"}, OPERATION_UNPACK, "OUT", {"x"}, "f"},
      {{"--output=o.1172", "-2", "in"}, OPERATION_PACK_1172, "o.1172", {"in"}},
      {{"-o", "-", "-d", "-"}, OPERATION_UNPACK, "-", {"-"}},
      // -o takes the next word whatever it looks like.
      {{"-o", "-d", "-2", "in"}, OPERATION_PACK_1172, "-d", {"in"}},
      // A long option cut to a prefix that names it alone.
      {{"--unp", "x"}, OPERATION_UNPACK, nullptr, {"x"}},
      {{"--vers"}, OPERATION_VERSION, nullptr, {}},
      {{"--out", "o", "--1173", "x"}, OPERATION_PACK_1173, "o", {"x"}},
      {{"--verb", "-t", "x"}, OPERATION_TEST, nullptr, {"x"}, "v"},
      {{"--keep", "-d", "x"}, OPERATION_UNPACK, nullptr, {"x"}},  // exact, though a prefix too
      // After --, every word is a FILE.
      {{"-t", "--", "-f", "-v"}, OPERATION_TEST, nullptr, {"-f", "-v"}},
      {{"-l", "a", "--", "-2", "--"}, OPERATION_LIST, nullptr, {"a", "-2", "--"}},
      {{"-d", "--", "-q.1172"}, OPERATION_UNPACK, nullptr, {"-q.1172"}},
      // A filter: no FILE, or "-" alone without an output, is standard
      // input into standard output.
      {{"-d"}, OPERATION_UNPACK, "-", {"-"}, "n"},
      {{"-2", "-"}, OPERATION_PACK_1172, "-", {"-"}},
      {{"-3", "--"}, OPERATION_PACK_1173, "-", {"-"}, "n"},
      {{"-d", "-o", "x.bin"}, OPERATION_UNPACK, "x.bin", {"-"}, "n"},
      {{"-t"}, OPERATION_TEST, nullptr, {"-"}, "n"},
      {{"-l", "-"}, OPERATION_LIST, nullptr, {"-"}},
      {{"-s"}, OPERATION_SCAN, nullptr, {"-"}, "n"},
      {{"--scan", "-k", "-q", "a.img", "b.img"}, OPERATION_SCAN, nullptr, {"a.img", "b.img"}, "q"},
      {{"-t", "-v", "-"}, OPERATION_TEST, nullptr, {"-"}, "v"},
      // The usual spellings.
      {{"-c", "-d", "g.1172"}, OPERATION_UNPACK, "-", {"g.1172"}},
      {{"--stdout", "-3", "a"}, OPERATION_PACK_1173, "-", {"a"}},
      {{"-k", "-d", "g"}, OPERATION_UNPACK, nullptr, {"g"}},
      {{"-q", "-2", "a"}, OPERATION_PACK_1172, nullptr, {"a"}, "q"},
      {{"--qui", "-t", "a"}, OPERATION_TEST, nullptr, {"a"}, "q"},
      {{"-dq", "--keep-partial", "g"}, OPERATION_UNPACK, nullptr, {"g"}, "qp"},
      {{"-d", "--keep-p", "g"}, OPERATION_UNPACK, nullptr, {"g"}, "p"},
      {{"-2", "--smallest", "a"}, OPERATION_PACK_1172, nullptr, {"a"}, "s"},
      {{"a", "--sm", "-3v", "-o", "b"}, OPERATION_PACK_1173, "b", {"a"}, "sv"},
      {{"--smallest", "-3"}, OPERATION_PACK_1173, "-", {"-"}, "sn"},
      {{"-h"}, OPERATION_HELP, nullptr, {}},
      {{"--version"}, OPERATION_VERSION, nullptr, {}},
  };
  // The FILEs stay in place and in order whatever POSIXLY_CORRECT says.
  for (const char* posixly_correct : {static_cast<const char*>(nullptr), "1"}) {
    // With this variable set, GNU getopt by default stops at the first word that is not an option,
    // and {"game.1172", "-d", ...} would then turn -d into a FILE. The object is a named local so
    // that it lives through the whole inner loop; an unnamed temporary would be gone before the
    // first parse.
    ScopedEnvironment variable("POSIXLY_CORRECT", posixly_correct);
    for (const auto& c : cases) {
      const CommandLine line = parse_command_line(c.words);
      // The same rows run twice, so the label has to say which of the two passes failed.
      const std::string shown = ::testing::PrintToString(c.words) +
                                (posixly_correct != nullptr ? " with POSIXLY_CORRECT" : "");
      const std::string flags = c.flags;
      // EXPECT and not ASSERT, so that after a mismatch the remaining fields and rows are still
      // reported.
      EXPECT_EQ(line.error, "") << shown;
      EXPECT_EQ(line.operation, c.operation) << shown;
      EXPECT_EQ(line.has_output, c.output != nullptr) << shown;
      // The fallback to "" is needed because comparing a std::string with a null pointer is
      // undefined.
      EXPECT_EQ(line.output, c.output != nullptr ? c.output : "") << shown;
      EXPECT_EQ(line.files, c.files) << shown;
      EXPECT_EQ(line.force, flags.find('f') != std::string::npos) << shown;
      EXPECT_EQ(line.verbose, flags.find('v') != std::string::npos) << shown;
      EXPECT_EQ(line.quiet, flags.find('q') != std::string::npos) << shown;
      EXPECT_EQ(line.keep_partial, flags.find('p') != std::string::npos) << shown;
      // Tells "-d" from "-d -": both read standard input and have the files {"-"}, but only the
      // first was given no FILE.
      EXPECT_EQ(line.no_file_given, flags.find('n') != std::string::npos) << shown;
      EXPECT_EQ(line.smallest, flags.find('s') != std::string::npos) << shown;
    }
  }
}

// The whole message is compared, so rewording one in the parser means changing it here too. An
// option is named as the user spelled it, short or long ("--unpack and --1172"), but an accepted
// abbreviation is written out: --outp is reported as --output. Unknown and ambiguous words are
// quoted as typed, less any "=value": --forse=yes gives --forse.
TEST(Options, UsageErrorsSayWhatIsWrong) {
  struct Case {
    Words words;
    // An empty string marks a command line that must be accepted. Such rows sit beside refused
    // ones that differ little, to show where the limit lies.
    const char* error;
  };
  // Limits worth tracing: with -x -o out/parts, the folder's parent is out, and from there
  // game.img would mean out/game.img, hence the refusal; -o parts with img/game.img has the
  // current directory as parent, so the name still holds. 18446744073709551616 is 2^64, one more
  // than 64 bits can hold, and must be refused, not wrapped to 0. Within a bundle the first bad
  // letter decides: -yd and -dyf both report -y.
  const Case cases[] = {
      {{"-f", "x"},
       "no operation given: one of -2, -3, -d, -t, -l, -s, -x, --rebuild, -h and -V is needed"},
      {{"-c", "level.raw"},
       "no operation given: one of -2, -3, -d, -t, -l, -s, -x, --rebuild, -h and -V is needed"},
      {{"--", "-d"},
       "no operation given: one of -2, -3, -d, -t, -l, -s, -x, --rebuild, -h and -V is needed"},
      {{"-2", "-3", "x"}, "one operation at a time: -2 and -3"},
      {{"-d", "-d", "x"}, "one operation at a time: -d and -d"},
      {{"x", "-dt"}, "one operation at a time: -d and -t"},
      {{"--unpack", "--1172", "x"}, "one operation at a time: --unpack and --1172"},
      // Unknown options, wherever they stand, also inside a bundle.
      {{"--decompress", "game.1172"}, "unknown option --decompress"},
      {{"--=x", "game.1172"}, "unknown option --=x"},
      {{"-y", "game.1172"}, "unknown option -y"},
      {{"game.1172", "-y"}, "unknown option -y"},
      {{"-dy", "g"}, "unknown option -y"},
      {{"-yd", "g"}, "unknown option -y"},
      {{"--force", "-dyf", "g"}, "unknown option -y"},
      {{"-2", "--forse", "a"}, "unknown option --forse"},
      {{"-2", "--forse=yes", "a"}, "unknown option --forse"},
      {{"-d", "---x", "a"}, "unknown option ---x"},
      // An abbreviation that fits two options names both.
      {{"--ver"}, "option --ver is ambiguous: --verbose, --version"},
      {{"-d", "--kee", "g"}, "option --kee is ambiguous: --keep, --keep-partial"},
      {{"-d", "--", "x"}, ""},  // (a control: the table's state carries no error over)
      // Arguments missing or not wanted.
      {{"-2", "-o"}, "option -o needs an argument"},
      {{"x", "-do"}, "option -o needs an argument"},
      {{"-2", "--output"}, "option --output needs an argument"},
      {{"-2", "--outp"}, "option --output needs an argument"},
      {{"--1172", "--force=yes", "a"}, "option --force takes no argument"},
      {{"--1172", "--for=yes", "a"}, "option --force takes no argument"},
      {{"--unpack=x", "g"}, "option --unpack takes no argument"},
      {{"-d", "--output=", "x"}, "--output needs the name of the output"},
      {{"-d", "-o", "", "x"}, "-o needs the name of the output"},
      // Options that do not go together.
      {{"-2", "-o", "a", "-o", "b", "x"}, "the output is named twice: -o and -o"},
      {{"-d", "-c", "--output", "b", "x"}, "the output is named twice: -c and --output"},
      {{"-2", "-o", "out", "a", "b"}, "-o names the output of a single FILE"},
      {{"-d", "-c", "a", "b"}, "-c names the output of a single FILE"},
      {{"-t", "-f", "x"}, "-f goes only with -2, -3, -d, -x and --rebuild"},
      {{"-l", "-o", "x", "y"}, "-o goes only with -2, -3, -d, -x and --rebuild"},
      {{"-t", "--stdout", "x"}, "--stdout goes only with -2, -3 and -d"},
      {{"-2", "--keep-partial", "x"}, "--keep-partial goes only with -d"},
      {{"-l", "-v", "x"}, "-v goes only with -2, -3, -d, -t, -x and --rebuild"},
      // -s lists, as -l does: it writes no output and has no -v line.
      {{"-s", "-o", "x", "img"}, "-o goes only with -2, -3, -d, -x and --rebuild"},
      {{"-s", "-c", "img"}, "-c goes only with -2, -3 and -d"},
      {{"--scan", "-f", "img"}, "-f goes only with -2, -3, -d, -x and --rebuild"},
      {{"-s", "--keep-partial", "img"}, "--keep-partial goes only with -d"},
      {{"-sv", "img"}, "-v goes only with -2, -3, -d, -t, -x and --rebuild"},
      {{"-s", "-", "-"}, "standard input ('-') can be read only once"},
      // -x writes a folder from an image file: no -c, no --keep-partial,
      // no standard input, and an -o whose parent can name the image.
      {{"-x", "-c", "img"}, "-c goes only with -2, -3 and -d"},
      {{"--extract", "--stdout", "img"}, "--stdout goes only with -2, -3 and -d"},
      {{"-x", "--keep-partial", "img"}, "--keep-partial goes only with -d"},
      {{"-x", "-"}, "-x extracts from an image file: standard input ('-') is none"},
      {{"-x", "a", "-"}, "-x extracts from an image file: standard input ('-') is none"},
      {{"-x"}, "-x extracts from an image file: standard input ('-') is none"},
      {{"-x", "-o", "-", "img"}, "-x writes a folder: -o cannot name standard output ('-')"},
      {{"-x", "-o", "parts", "a", "b"}, "-o names the output of a single FILE"},
      {{"-x", "-o", "out/parts", "game.img"},
       "-o out/parts: its index names game.img from the folder's parent, which does not hold it"},
      {{"-x", "-o", "parts", "../game.img"},
       "-o parts: its index names ../game.img from the folder's parent, which does not hold it"},
      {{"-x", "-o", "/tmp/parts", "game.img"},
       "-o /tmp/parts: its index names game.img from the folder's parent, which does not hold it"},
      {{"-x", "-o", "parts", "img/game.img"}, ""},
      {{"-x", "-fv", "-q", "-k", "--min-packed", "9", "-o", "parts", "game.img"}, ""},
      // --rebuild: one FOLDER, and where the image goes said with -f or -o.
      {{"--rebuild", "-f"}, "--rebuild takes one FOLDER, the one -x made"},
      {{"--rebuild", "-f", "a", "b"}, "--rebuild takes one FOLDER, the one -x made"},
      {{"--rebuild", "parts"},
       "--rebuild needs -f to replace the image, or -o OUT to write another file"},
      {{"--rebuild", "-c", "parts"}, "-c goes only with -2, -3 and -d"},
      {{"--rebuild", "-o", "-", "parts"},
       "--rebuild writes a file: -o cannot name standard output ('-')"},
      {{"--rebuild", "-f", "-"}, "--rebuild reads a FOLDER: standard input ('-') is none"},
      {{"--rebuild", "-f", "-k", "parts"}, "-k goes only with -2, -3, -d, -t, -l, -s and -x"},
      {{"--rebuild", "-f", "--keep-partial", "parts"}, "--keep-partial goes only with -d"},
      {{"--rebuild", "-f", "--min-packed", "5", "parts"}, "--min-packed goes only with -s and -x"},
      {{"--rebuild", "-f", "--smallest", "parts"},
       "--rebuild already tries every packer; --smallest goes only with -2 and -3"},
      {{"--smal", "-o", "new.img", "--rebuild", "parts"},
       "--rebuild already tries every packer; --smallest goes only with -2 and -3"},
      {{"--rebuild", "-x", "parts"}, "one operation at a time: --rebuild and -x"},
      {{"--rebuild", "-f", "parts"}, ""},
      {{"--reb", "-fvq", "-o", "new.img", "parts"}, ""},
      // --min-packed: for the scan alone, a decimal number from 1 up.
      {{"-l", "--min-packed", "5", "x"}, "--min-packed goes only with -s and -x"},
      {{"-d", "--min-p=5", "x"}, "--min-packed goes only with -s and -x"},
      {{"-s", "--min-packed"}, "option --min-packed needs an argument"},
      {{"-s", "--min-packed", "0", "img"},
       "--min-packed needs a decimal number of 1 or more, not '0'"},
      {{"-s", "--min-packed=", "img"}, "--min-packed needs a decimal number of 1 or more, not ''"},
      {{"-s", "--min-packed", "-5", "img"},
       "--min-packed needs a decimal number of 1 or more, not '-5'"},
      {{"-s", "--min-packed", "+5", "img"},
       "--min-packed needs a decimal number of 1 or more, not '+5'"},
      {{"-s", "--min-packed", "0x40", "img"},
       "--min-packed needs a decimal number of 1 or more, not '0x40'"},
      {{"-s", "--min-packed", " 5", "img"},
       "--min-packed needs a decimal number of 1 or more, not ' 5'"},
      {{"-s", "--min-packed", "18446744073709551616", "img"},
       "--min-packed needs a decimal number of 1 or more, not '18446744073709551616'"},
      {{"--min-packed=9", "-h"}, "-h takes no other option and no FILE"},
      {{"-d", "--smallest", "x"}, "--smallest goes only with -2 and -3"},
      {{"--smal", "-t", "x"}, "--smallest goes only with -2 and -3"},
      {{"-l", "--smallest", "x"}, "--smallest goes only with -2 and -3"},
      {{"-V", "--smallest"}, "-V takes no other option and no FILE"},
      {{"-2", "--s", "a"}, "option --s is ambiguous: --scan, --smallest, --stdout"},
      {{"-2", "--smallest=9", "a"}, "option --smallest takes no argument"},
      {{"-h", "x"}, "-h takes no other option and no FILE"},
      {{"--version", "-v"}, "--version takes no other option and no FILE"},
      {{"-h", "-q"}, "-h takes no other option and no FILE"},
      // Standard input among several FILEs.
      {{"-d", "a", "-"},
       "standard input ('-') has no name to derive the output's from: name it with -o"},
      {{"-t", "-", "-"}, "standard input ('-') can be read only once"},
  };
  for (const auto& c : cases) {
    // Only the error is checked: this table promises nothing about the other fields of a refused
    // command line.
    EXPECT_EQ(parse_command_line(c.words).error, c.error) << ::testing::PrintToString(c.words);
  }
}

// Covers the accepted values of --min-packed; the refused ones, such as 0, signs, a leading space
// and 0x40, are in the usage error table.
TEST(Options, MinPackedSetsTheScansThreshold) {
  struct Case {
    Words words;
    // Must be a full 64 bits wide, as the last row expects the largest such value, 2^64 - 1, to
    // come through unchanged.
    std::uint64_t min_packed;
  };
  // Without the option the default applies. "007" has to give 7, so leading zeros are allowed, and
  // the option may stand before -s as well as after it.
  const Case cases[] = {
      {{"-s", "img"}, DEFAULT_MIN_PACKED},
      {{"-s", "--min-packed", "1", "img"}, 1},
      {{"--min-packed=4096", "-s", "img"}, 4096},
      {{"-s", "--min-pa", "007", "img"}, 7},
      {{"-s", "--min-packed", "18446744073709551615", "img"}, 18446744073709551615u},
  };
  for (const Case& c : cases) {
    const CommandLine line = parse_command_line(c.words);
    EXPECT_EQ(line.error, "") << ::testing::PrintToString(c.words);
    EXPECT_EQ(line.operation, OPERATION_SCAN);
    EXPECT_EQ(line.min_packed, c.min_packed) << ::testing::PrintToString(c.words);
  }
}

// getopt keeps its position in global state, including its place inside a bundle. After -yd is
// refused at y, the d is still unread, and a parse that did not start afresh could take it up as
// an option of the next command line.
TEST(Options, NothingOfAnEarlierCommandLineCarriesOver) {
  // Each refused in the middle of a bundle, where getopt keeps its place.
  for (const Words& before : {Words{"-yd", "g"}, Words{"-dyf", "g"}, Words{"-2", "-o"},
                              Words{"-s", "--min-packed", "5", "-y"}}) {
    // Makes sure that the first parse really was refused; had it run to its end, there would be no
    // half-read state for the second one to inherit.
    EXPECT_NE(parse_command_line(before).error, "");
    // A plain command line without flags, so that anything left over shows: a -d still remembered
    // from -dyf, for instance, would clash with -t as a second operation.
    const CommandLine line = parse_command_line({"-t", "a", "b"});
    EXPECT_EQ(line.error, "") << ::testing::PrintToString(before);
    EXPECT_EQ(line.operation, OPERATION_TEST);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the comma inside them.
    EXPECT_EQ(line.files, (Words{"a", "b"}));
    // In -dyf the f stands behind the refused y, so a scan resumed at the old place would set
    // force here.
    EXPECT_FALSE(line.force);
    // The last of the earlier command lines had already read a threshold of 5 when -y stopped it.
    EXPECT_EQ(line.min_packed, DEFAULT_MIN_PACKED);
  }
}

// Holds the help text to 79 characters a line and 32 lines, blank ones included, so an addition to
// the help may have to be paid for by shortening something else.
TEST(Options, HelpFitsOnAScreen) {
  const std::string text = usage_text();
  std::size_t lines = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line is measured when its newline is reached. For "ab\ncd\n" the newlines are at 2 and 5:
    // the first line has length 2 - 0, line_start moves to 3, the second has length 5 - 3, and the
    // count ends at 2.
    if (text[i] == '\n') {
      ++lines;
      // The newline itself is not counted, and an empty line gives 0, since line_start never
      // passes i. On failure the overlong line is printed.
      EXPECT_LE(i - line_start, 79u) << text.substr(line_start, i - line_start);
      line_start = i + 1;
    }
  }
  EXPECT_LE(lines, 32u);
  // Also completes the checks above: text after the last newline would be neither measured nor
  // counted.
  EXPECT_EQ(text.back(), '\n');
  // A plain substring search that ignores where and in what order the words appear. The list is
  // kept by hand, so a new option is required in the help only once it is added here; "8 MiB" is
  // not an option but wording that has to stay.
  for (const char* option :
       {"-2",       "-3",      "-d",     "-t",           "-l",         "-s",     "-o",
        "-c",       "-f",      "-k",     "-q",           "-v",         "--help", "--keep-partial",
        "--stdout", "--quiet", "--scan", "--min-packed", "--smallest", "8 MiB"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
