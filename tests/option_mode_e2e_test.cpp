// The option mode run as a script or a makefile runs it: nothing asked,
// nothing waited for, one line per failure, and the exit status says it all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/stream_pipes.h"
#include "e2e_fixture.h"
#include "tavrelo_version.h"
#include "test_support.h"

namespace {

// Starts the tool with option words and compares its exit status, output streams and the files it
// leaves in a scratch folder: 0 for success, 1 when a FILE fails, 2 for a usage error. Inputs and
// expected bytes come from make_container and zlib_compress; the tool runs through run, run_tool,
// run_redirected, a TerminalSession or a shell, depending on what its standard streams have to be.
// Messages are compared mostly word for word, and listings are composed by list_row and plain_row.
// Commands within a test share one folder, so what an earlier command wrote matters to the next;
// table cases that need an empty folder make their own ScratchDir.
const std::string USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";
// The row formats below have to keep these column ends: 6 characters for the format, two blanks
// and 12 digits end "stored" at column 20, two more and 12 digits end "unpacked" at 34, and two,
// four digits and the percent sign end "ratio" at 41.
const std::string LIST_HEADER = "format        stored      unpacked  ratio  name\n";

// One row of the listing: lengths in decimal, the ratio stored/unpacked.
std::string list_row(const char* format, std::size_t stored, std::size_t unpacked,
                     const std::string& name, const std::string& note = "") {
  char line[512];
  // The ratio is an integer division that drops the fraction, so 2 bytes stored for 3 unpacked
  // give 200 / 3 = 66%. The unpacked length must not be zero.
  std::snprintf(line, sizeof line, "%-6s  %12zu  %12zu  %4zu%%  %s%s\n", format, stored, unpacked,
                stored * 100 / unpacked, name.c_str(), note.c_str());
  return line;
}

// The row of a FILE that is plain data.
std::string plain_row(std::size_t stored, const std::string& name) {
  char line[512];
  // A dash stands in the last character of the unpacked and ratio columns, so that these rows line
  // up with those of list_row.
  std::snprintf(line, sizeof line, "plain   %12zu             -      -  %s\n", stored,
                name.c_str());
  return line;
}

/// What a run with redirected standard streams did.
struct RedirectedRun {
  // Stays -1 if the run could not be set up, which no real exit status equals.
  int exit_status = -1;
  std::string err;
  // Begins at -1 and not at 0, because 0 is a result that a test looks for: the tool ran and read
  // nothing.
  off_t input_read = -1;  ///< how far the tool read into its standard input
};

/// Runs the tool as `tavrelo ARGS < INPUT > OUTPUT` would, in @p cwd.
RedirectedRun run_redirected(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& input, const std::string& output) {
  RedirectedRun run;
  // A regular file, unlike a pipe, has a position that can be asked for afterwards; this is how a
  // test learns whether standard input was touched.
  const int in = open(input.c_str(), O_RDONLY);
  // Created and emptied before the tool starts, as a shell does for ">". The file therefore shows
  // up in folder listings even if the tool writes nothing.
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err[2];
  if (in < 0 || out < 0 || pipe(err) != 0) {
    ADD_FAILURE() << "cannot redirect to " << input << " and " << output;
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    // The duplicates refer to the same open files as the originals, so the child's reading moves
    // the position that the parent sees through its own descriptor.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    exec_tool(args, cwd);
  }
  // The parent has to give up its copy of the writing end: as long as one is open, the read loop
  // below would never see the end of the pipe.
  close(err[1]);
  char buffer[4096];
  ssize_t got = 0;
  // Standard error is drained before the child is waited for. The other way round, a child with
  // more to say than the pipe holds would block in writing while the parent blocks in waitpid.
  while ((got = read(err[0], buffer, sizeof buffer)) > 0) {
    run.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A run ended by a signal is given as 128 plus the signal number, as shells do: signal 9 becomes
  // 137. It so differs from the tool's own 0, 1 and 2.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child shared this open file, and with it the position it read to.
  run.input_read = lseek(in, 0, SEEK_CUR);
  close(in);
  close(out);
  return run;
}

class OptionModeTest : public EndToEndTest {};

// ---- Help, version, usage errors --------------------------------------------

TEST_F(OptionModeTest, HelpAndVersionGoToStandardOutput) {
  for (const char* word : {"-h", "--help"}) {
    const RunResult help = run({word});
    EXPECT_EQ(help.exit_status, 0) << word;
    // Searching backwards from position 0 can match nowhere but at the very start, so a result of
    // 0 means "begins with"; the rest of the help text is left open. The same idiom is used in the
    // tests below.
    EXPECT_EQ(help.out.rfind("Usage: tavrelo [FILE...]", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  for (const char* word : {"-V", "--version"}) {
    const RunResult version = run({word});
    EXPECT_EQ(version.exit_status, 0) << word;
    EXPECT_EQ(version.out, std::string("tavrelo ") + TAVRELO_VERSION + "\n");
    EXPECT_EQ(version.err, "");
  }
}

// Every command line here breaks a rule of the option syntax, such as two operations at once, an
// option that does not go with the operation, one output name for two FILEs, or a missing
// argument. The message itself is checked just for its prefix and for the closing hint; the empty
// standard output shows that no menu or prompt appeared.
TEST_F(OptionModeTest, UsageErrorsGiveStatusTwoAndAHintWithoutAnyPrompt) {
  put("a.raw", bytes_of("data"));
  const std::vector<std::vector<std::string>> command_lines = {
      {"-2", "-3", "a.raw"},
      {"-f", "a.raw"},
      {"-2", "-o", "x", "a.raw", "a.raw"},
      {"-d", "-o"},
      {"-t", "-f", "a.raw"},
      {"-h", "a.raw"},
      {"-c", "a.raw"},
      {"a.raw", "--ver"},
      {"-2", "a.raw", "-y"},
      {"-2", "a.raw", "-"},
      {"-d", "--smallest", "a.raw"},
  };
  for (const auto& args : command_lines) {
    const RunResult result = run(args, "2\n0\n");  // keys that a prompt would take
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // An assertion that ends the test, because the subtraction below would wrap around for a
    // shorter text and make substr throw.
    ASSERT_GE(result.err.size(), USAGE_HINT.size()) << shown;
    EXPECT_EQ(result.err.rfind("Tavrelo: ", 0), 0u) << shown;
    EXPECT_EQ(result.err.substr(result.err.size() - USAGE_HINT.size()), USAGE_HINT) << shown;
    // Nothing but the input may remain: a usage error has to be found before any output is opened,
    // even where a valid operation and FILE are named too.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.raw"}) << shown;
  }
}

// A word that looks like an option has to end in a usage error wherever it stands, before or after
// the FILE. The last case uses a valid option without an operation, which must not be taken for a
// dialogue run either.
TEST_F(OptionModeTest, AMistypedOptionNeverFallsIntoTheDialogue) {
  // In the dialogue these would unpack game.1172 over game.bin.
  put("game.1172", make_container(text_like_bytes(3000), 0x72));
  put("game.bin", bytes_of("the user's own work"));
  put("keys", bytes_of("2\n0\ngame.1172\n"));  // what a prompt or the menu would take
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--decompress", "game.1172"}, "Tavrelo: unknown option --decompress\n"},
      {{"-y", "game.1172"}, "Tavrelo: unknown option -y\n"},
      {{"game.1172", "--unpak"}, "Tavrelo: unknown option --unpak\n"},
      {{"game.1172", "-f"},
       "Tavrelo: no operation given: one of -2, -3, -d, -t, -l, -s, -x, -h and -V "
       "is needed\n"},
  };
  for (const auto& c : cases) {
    // Standard input is a file with keys in it, so a prompt would find something to read and the
    // position would move away from 0.
    const RedirectedRun result =
        run_redirected(c.args, dir.path(), dir.file("keys"), dir.file("out"));
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 2) << shown;
    EXPECT_EQ(result.err, c.error + USAGE_HINT) << shown;
    EXPECT_EQ(result.input_read, 0) << shown << ": standard input was read";
    // The file that standard output was sent to exists but is empty: the menu was not even
    // printed.
    EXPECT_EQ(file("out"), Bytes{}) << shown;
    EXPECT_EQ(file("game.bin"), bytes_of("the user's own work")) << shown;
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"game.1172", "game.bin", "keys", "out"}))
        << shown;
  }
}

// The counterpart of the test above: with names alone, or with "--" ahead of them, the tool still
// works as the dialogue does and ends with its closing words. The status is 1 if one of the names
// cannot be opened, yet the remaining names are converted.
TEST_F(OptionModeTest, CommandLinesWithoutAnOptionWordKeepTheDialogue) {
  const Bytes data = text_like_bytes(3000);
  put("game.1172", make_container(data, 0x72));
  put("-x.1172", make_container(data, 0x72));
  put("b.raw", bytes_of("plain"));
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    const char* made;
    int status;  // 1 where a name is no file
  };
  // In the first case the key "2" answers the menu for b.raw, while game.1172 is recognised and
  // needs no key. The other cases meet no plain data and so get no keys.
  const Case cases[] = {
      {{"game.1172", "b.raw"}, "2", "b.1172", 0},  // both names are converted
      {{"--", "game.1172"}, "", "game.bin", 0},
      {{"-", "game.1172"}, "", "game.bin", 1},  // "-" alone is a name: no such file
      {{"--", "-x.1172"}, "", "-x.bin", 0},     // after "--" a name may begin with a dash
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args, c.keys);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, c.status) << shown << result.err;
    EXPECT_NE(result.out.find("All done.  Off to your mischief now..."), std::string::npos)
        << shown;
    // The output beginning with "b" is the one that was packed, so a container is expected there;
    // the others are unpacked and have to equal the data.
    EXPECT_EQ(read_file(dir.file(c.made)),
              c.made[0] == 'b' ? make_container(bytes_of("plain"), 0x72) : data)
        << shown;
    // The "--" and "-" cases both make game.bin, so it is removed between them; otherwise the
    // second could pass on the file of the first.
    unlink(dir.file(c.made).c_str());
  }
  // In the dialogue a lone "-" is looked up as a file name. In option mode the same word stands
  // for standard input, as the tests for -t and -l below show.
  const RunResult named = run({"-", "game.1172"});
  EXPECT_EQ(named.err, "Tavrelo: -: No such file or directory\n");
}

// ---- Test and list ---------------------------------------------------------

struct Fixture {
  const char* name;
  Bytes contents;
};

// Whole, cut short, plain, and a zlib stream under a header the dialogue
// does not recognise by itself.
std::vector<Fixture> judged_files(const Bytes& data) {
  // One byte less is enough to spoil the container: the last byte of a deflate stream holds at
  // least a bit of the final block's end, and without it the decoder never reaches the end of the
  // data.
  Bytes cut = make_container(data, 0x73);
  cut.resize(cut.size() - 1);
  return {{"whole.1172", make_container(data, 0x72)},
          {"whole.1173", make_container(data, 0x73)},
          {"whole.zlib", zlib_compress(data)},
          {"default.zlib", zlib_compress(data, 6)},
          {"cut.1173", cut},
          {"plain.txt", bytes_of("just text")}};
}

// One command judges all the fixtures, so the message order also shows that the files are taken in
// the order given and that a failure does not stop the run. The verdicts go to standard error;
// standard output stays empty.
TEST_F(OptionModeTest, TestJudgesEachFileAsUnpackingWouldAndWritesNothing) {
  const Bytes data = text_like_bytes(2 * CHUNK_SIZE + 3);
  std::vector<std::string> args = {"-t", "-v"};
  for (const Fixture& f : judged_files(data)) {
    put(f.name, f.contents);
    args.push_back(f.name);
  }
  const RunResult result = run(args);
  // Two of the six files fail, and one would be enough for status 1.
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

  // Without -v a good file is not mentioned at all; the status alone tells.
  const RunResult quiet = run({"-t", "whole.1172", "whole.zlib"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
}

// Listing is more lenient than testing: plain data gets a row and no error, and a length field
// that disagrees with the data gets a note. The cut-short file is what makes the status 1. Its row
// is checked apart from the others, because its lengths depend on how much could be decoded.
TEST_F(OptionModeTest, ListShowsFormatLengthsAndRatio) {
  const Bytes data = text_like_bytes(2 * CHUNK_SIZE + 3);
  std::vector<std::string> args = {"-l"};
  for (const Fixture& f : judged_files(data)) {
    put(f.name, f.contents);
    args.push_back(f.name);
  }
  Bytes wrong_field = make_container(data, 0x73);
  // Byte 4 is the lowest byte of the length field, which fills bytes 2 to 4 with the highest
  // first. The data length 2 * CHUNK_SIZE + 3 is odd, so flipping the lowest bit makes the stored
  // number one too small.
  wrong_field[4] ^= 0x01;
  put("field.1173", wrong_field);
  args.push_back("field.1173");
  put("numbers.txt", bytes_of("80 passes the zlib header check"));  // 0x3830 = 31 * 464
  args.push_back("numbers.txt");

  const RunResult result = run(args);
  EXPECT_EQ(result.exit_status, 1);  // the cut-short file
  EXPECT_EQ(result.err, "Tavrelo: cut.1173: invalid or incomplete deflate data\n");
  // A zlib stream is a 2-byte header, the deflate data and a 4-byte checksum. A 1172 container
  // puts 2 bytes before the same deflate data, hence z - 6 + 2 = z - 4; a 1173 container puts 5
  // there, hence z - 6 + 5 = z - 1.
  const std::size_t z = zlib_compress(data).size();
  // Another compression level may give another length, so this stream is measured by itself.
  const std::size_t z6 = zlib_compress(data, 6).size();
  // The field has room for 24 bits, so the expected number is masked in the same way.
  const std::size_t field = data.size() & 0xFFFFFF;
  char field_note[64];
  std::snprintf(field_note, sizeof field_note, "  (length field %zu, not %zu)", field ^ 0x01,
                field);
  const std::string before_cut =
      LIST_HEADER + list_row("1172", z - 4, data.size(), "whole.1172") +
      list_row("1173", z - 1, data.size(), "whole.1173", "  (length field ok)") +
      list_row("zlib", z, data.size(), "whole.zlib") +
      list_row("zlib", z6, data.size(), "default.zlib");
  const std::string after_cut = plain_row(9, "plain.txt") +
                                list_row("1173", z - 1, data.size(), "field.1173", field_note) +
                                plain_row(31, "numbers.txt");
  // The text before the cut-short row is fixed and is compared as a prefix; where it ends, the
  // cut-short row begins.
  EXPECT_EQ(result.out.rfind(before_cut, 0), 0u) << result.out;
  // The cut-short file is listed with what could be decoded.
  const std::size_t cut_row = before_cut.size();
  const std::size_t cut_end = result.out.find('\n', cut_row) + 1;
  const std::string cut = result.out.substr(cut_row, cut_end - cut_row);
  EXPECT_EQ(cut.rfind("1173    ", 0), 0u) << cut;
  // All number columns have a fixed width, so a row built with the lengths 1 and 1 is as long as
  // the real one. This checks the layout without knowing the numbers.
  EXPECT_EQ(cut.size(), list_row("1173", 1, 1, "cut.1173", "  (not whole)").size()) << cut;
  EXPECT_NE(cut.find("  cut.1173  (not whole)\n"), std::string::npos) << cut;
  EXPECT_EQ(result.out.substr(cut_end), after_cut);
}

// Standard input is shown under the name "-" in verdicts and rows alike. Its stored length in the
// listing has to be the full container length although a pipe has no length to ask for.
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

TEST_F(OptionModeTest, EachOperationWritesExactBytesSilently) {
  // Three whole chunks and a remainder, so that both full and partly filled chunks pass through
  // the tool.
  const Bytes plain = text_like_bytes(3 * CHUNK_SIZE + 11);
  struct Case {
    std::vector<std::string> args;
    const char* input;
    Bytes contents;
    const char* output;
    Bytes expected;
  };
  // The cases cover short and long option names, output names derived from the input and given
  // with -o, and options in several positions. In "-fdoout.bin" the letters f and d are options
  // and o takes the rest of the word, "out.bin". The container that is packed again needs -o,
  // since -2 would otherwise derive the input's own name.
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
      // Options after and between the FILEs, bundled and abbreviated.
      {{"-d", "game.1172", "-o", "out.bin"},
       "game.1172",
       make_container(plain, 0x72),
       "out.bin",
       plain},
      {{"game.1172", "-fdoout.bin"}, "game.1172", make_container(plain, 0x72), "out.bin", plain},
      {{"level.raw", "--1173", "--out=named"},
       "level.raw",
       plain,
       "named",
       make_container(plain, 0x73)},
  };
  for (const auto& c : cases) {
    // Several cases use the same input and output names; a folder of its own for each keeps an
    // earlier output from being refused as already existing or counted below.
    ScratchDir here;
    write_file(here.file(c.input), c.contents);
    const RunResult result = run_tool(c.args, "", here.path());
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.exit_status, 0) << shown << result.err;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_EQ(result.err, "") << shown;
    EXPECT_EQ(read_file(here.file(c.output)), c.expected) << shown;
    // The source has to survive unchanged, whatever was done with it.
    EXPECT_EQ(read_file(here.file(c.input)), c.contents) << shown;
    EXPECT_EQ(list_dir(here.path()).size(), 2u) << shown;  // no temporary file left
  }
}

TEST_F(OptionModeTest, VerboseSaysWhatWasWrittenAndHowLarge) {
  const Bytes plain = text_like_bytes(5000);
  put("level.raw", plain);
  const Bytes container = make_container(plain, 0x72);
  // The container is the numerator in both directions, so packing and unpacking the same data
  // report the same percentage, although the two lengths change places.
  const std::string ratio = std::to_string(container.size() * 100 / plain.size()) + "%";
  const RunResult packed = run({"-2", "-v", "level.raw"});
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  EXPECT_EQ(packed.err, "level.raw -> level.1172: " + std::to_string(plain.size()) + " -> " +
                            std::to_string(container.size()) + " (" + ratio + ")\n");
  const RunResult unpacked = run({"-d", "-v", "-o", "back.raw", "level.1172"});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.err, "level.1172 -> back.raw: " + std::to_string(container.size()) + " -> " +
                              std::to_string(plain.size()) + " (" + ratio + ")\n");
  EXPECT_EQ(file("back.raw"), plain);
}

// The expected deflate data comes from smallest_deflate, which also names the winning packer for
// the -v line. The inputs range from nothing and a single byte to repetitive and random data, and
// each is packed into both container kinds.
TEST_F(OptionModeTest, SmallestPacksWithTheSmallestOfThreePackersAndSaysWhich) {
  const Bytes words = text_like_bytes(4000);
  Bytes varied = random_bytes(6000, 31);
  for (unsigned char& byte : varied) {
    // Maps random bytes onto ten characters, for example 23 % 10 = 3 gives "d". The result has few
    // symbols but little repetition, unlike the word-like text and the raw random bytes.
    byte = static_cast<unsigned char>("abcdefgh \n"[byte % 10]);
  }
  const Bytes inputs[] = {{}, bytes_of("x"), words, varied, random_bytes(3000, 32)};
  for (const Bytes& plain : inputs) {
    const SmallestDeflate smallest = smallest_deflate(plain);
    for (const char* operation : {"-2", "-3"}) {
      ScratchDir here;
      write_file(here.file("a.raw"), plain);
      const RunResult result = run_tool({operation, "--smallest", "-v", "a.raw"}, "", here.path());
      const unsigned char mark = operation[1] == '2' ? 0x72 : 0x73;
      const std::string output = operation[1] == '2' ? "a.1172" : "a.1173";
      const std::string shown = std::string(operation) + " " + std::to_string(plain.size());
      // The ordinary container supplies the header. Its size is noted first; then it is cut back
      // to 2 bytes for 1172, or to 5 for 1173 so that the length field stays, and the smallest
      // deflate data is appended.
      Bytes expected = make_container(plain, mark);
      const std::size_t level_9_size = expected.size();
      expected.resize(mark == 0x72 ? 2 : 5);
      expected.insert(expected.end(), smallest.raw.begin(), smallest.raw.end());
      const Bytes container = read_file(here.file(output));
      EXPECT_EQ(result.exit_status, 0) << shown << result.err;
      EXPECT_EQ(container, expected) << shown;
      EXPECT_LE(container.size(), level_9_size) << shown;
      // Equality with the expected bytes would not show that those bytes are right, so the data
      // after the header is also decoded and compared with the input.
      EXPECT_EQ(inflate_raw(Bytes(container.begin() + (mark == 0x72 ? 2 : 5), container.end())),
                plain)
          << shown;
      // An empty input has no ratio to divide out, and the tool is expected to print 0% for it.
      const std::string ratio =
          std::to_string(plain.empty() ? 0 : container.size() * 100 / plain.size()) + "%";
      EXPECT_EQ(result.err, "a.raw -> " + output + ": " + std::to_string(plain.size()) + " -> " +
                                std::to_string(container.size()) + " (" + ratio + "), " +
                                smallest.packer + "\n")
          << shown;
      EXPECT_EQ(list_dir(here.path()), (std::vector<std::string>{output, "a.raw"})) << shown;
    }
  }
  // As a filter, and without -v nothing is said.
  const SmallestDeflate smallest = smallest_deflate(varied);
  const RunResult filtered = run({"--smallest", "-2"}, std::string(varied.begin(), varied.end()));
  Bytes expected = {0x11, 0x72};
  expected.insert(expected.end(), smallest.raw.begin(), smallest.raw.end());
  EXPECT_EQ(filtered.exit_status, 0) << filtered.err;
  EXPECT_EQ(filtered.err, "");
  EXPECT_EQ(Bytes(filtered.out.begin(), filtered.out.end()), expected);
}

// The good files stand first and last with three different failures between them, so the last
// output shows that the run went on. The errors come in the order of the FILEs, and a single
// failure already makes the status 1.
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
  // Neither the cut-short file nor the plain one left an output.
  EXPECT_FALSE(file_exists(dir.file("b.bin")));
  EXPECT_FALSE(file_exists(dir.file("d.bin")));
}

TEST_F(OptionModeTest, StandardInputAndOutputCarryTheData) {
  const Bytes plain = random_bytes(150000, 8);  // more than a pipe holds
  const Bytes container = make_container(plain, 0x73);
  put("level.raw", plain);
  put("game.1173", container);

  const RunResult to_pipe = run({"-d", "-o", "-", "game.1173"});
  EXPECT_EQ(to_pipe.exit_status, 0) << to_pipe.err;
  // Strings built from iterators keep zero bytes and the full length, so binary data can be
  // compared this way.
  EXPECT_EQ(to_pipe.out, std::string(plain.begin(), plain.end()));
  const RunResult packed_to_pipe = run({"-3", "-o", "-", "level.raw"});
  EXPECT_EQ(packed_to_pipe.exit_status, 0) << packed_to_pipe.err;
  EXPECT_EQ(packed_to_pipe.out, std::string(container.begin(), container.end()));

  const RunResult from_pipe =
      run({"-d", "-o", "from.bin", "-"}, std::string(container.begin(), container.end()));
  EXPECT_EQ(from_pipe.exit_status, 0) << from_pipe.err;
  EXPECT_EQ(file("from.bin"), plain);
  // The first "-" is the argument of -o and the second is the FILE: both ends are pipes here, and
  // standard error has to stay empty.
  const RunResult pipe_to_pipe =
      run({"-2", "-o", "-", "-"}, std::string(plain.begin(), plain.end()));
  EXPECT_EQ(pipe_to_pipe.exit_status, 0) << pipe_to_pipe.err;
  const Bytes packed = make_container(plain, 0x72);
  EXPECT_EQ(pipe_to_pipe.out, std::string(packed.begin(), packed.end()));
  EXPECT_EQ(pipe_to_pipe.err, "");
}

// The steps build on each other: the refusal leaves the old file, -f then replaces it, and the old
// contents are put back before the failing run.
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
  // After the two header bytes comes a single byte of deflate data. Its zero bits open a stored
  // block that is not the last one, and the block's length is missing, so decoding fails before it
  // yields anything.
  put("cut.1172", {0x11, 0x72, 0x00});
  const RunResult failed = run({"-d", "-f", "-o", "game.bin", "cut.1172"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err,
            "Tavrelo: cut.1172: invalid or incomplete deflate data\n"
            "Tavrelo: game.bin: left as it was\n");
  EXPECT_EQ(file("game.bin"), bytes_of("the user's own work"));
  // No half-written or temporary file may remain beside the three that were there.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cut.1172", "game.1172", "game.bin"}));
}

// Here -f is given each time and still does not help, because writing would destroy the data while
// it is being read. The refusal names the output as it was derived or given.
TEST_F(OptionModeTest, TheInputIsNeverItsOwnOutput) {
  const Bytes plain = text_like_bytes(4000);
  put("x.bin", make_container(plain, 0x72));  // x.bin unpacks to x.bin
  // The link has another name but leads to the same file, so comparing names would not be enough
  // to notice it.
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
  // Being refused is not enough: the contents are compared too, since an output opened too early
  // would already have emptied them.
  EXPECT_EQ(file("x.bin"), make_container(plain, 0x72));
  EXPECT_EQ(file("level.1172"), plain);
}

TEST_F(OptionModeTest, NoContainerIsWrittenOntoATerminal) {
  put("level.raw", text_like_bytes(3000));
  put("game.1172", make_container(bytes_of("readable text"), 0x72));
  {
    // The session gives the tool a terminal for its standard streams. The tool has to exit before
    // the screen is examined, so that all it printed is there.
    TerminalSession session({"-2", "-o", "-", "level.raw"}, dir.path());
    EXPECT_EQ(session.wait_exit(), 1);
    EXPECT_NE(session.screen().find(
                  "Tavrelo: standard output is a terminal: no container is written there"),
              std::string::npos)
        << session.screen();
  }
  // Unpacked data may well be read there.
  TerminalSession unpacked({"-d", "-o", "-", "game.1172"}, dir.path());
  EXPECT_EQ(unpacked.wait_exit(), 0);
  EXPECT_NE(unpacked.screen().find("readable text"), std::string::npos) << unpacked.screen();
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "level.raw"}));
}

// Leaving out the FILE, naming "-", and asking for standard output with -c or "-o -" all have to
// come to the same thing. The check is made once with pipes and once with files as standard input
// and output.
TEST_F(OptionModeTest, WithoutAFileItIsAFilter) {
  const Bytes plain = random_bytes(150000, 9);  // more than a pipe holds
  const Bytes container = make_container(plain, 0x72);
  const std::string plain_text(plain.begin(), plain.end());
  const std::string container_text(container.begin(), container.end());
  // cat g.1172 | tavrelo -d -o - -, cat g.1172 | tavrelo -d, and their kin.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "-o", "-", "-"}, {"-d"}, {"-d", "-"}, {"-cd", "-"}}) {
    const RunResult unpacked = run(args, container_text);
    const std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(unpacked.exit_status, 0) << shown << unpacked.err;
    EXPECT_EQ(unpacked.err, "") << shown;
    // Compared inside EXPECT_TRUE so that a failure does not print 150000 random bytes twice.
    EXPECT_TRUE(unpacked.out == plain_text) << shown;
  }
  const RunResult packed = run({"-2"}, plain_text);
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  EXPECT_TRUE(packed.out == container_text);

  // tavrelo -2 < level.raw > level.1172, and back.
  put("level.raw", plain);
  const RedirectedRun to_file =
      run_redirected({"-2"}, dir.path(), dir.file("level.raw"), dir.file("level.1172"));
  EXPECT_EQ(to_file.exit_status, 0) << to_file.err;
  EXPECT_EQ(file("level.1172"), container);
  const RedirectedRun back =
      run_redirected({"-d"}, dir.path(), dir.file("level.1172"), dir.file("back.bin"));
  EXPECT_EQ(back.exit_status, 0) << back.err;
  EXPECT_EQ(file("back.bin"), plain);
  // No file besides the redirected ones may appear, under a derived name or as a temporary one.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"back.bin", "level.1172", "level.raw"}));

  const RunResult tested = run({"-tv"}, container_text);
  EXPECT_EQ(tested.exit_status, 0) << tested.err;
  EXPECT_EQ(tested.err, "-: OK\n");
  const RunResult listed = run({"-l"}, container_text);
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, LIST_HEADER + list_row("1172", container.size(), plain.size(), "-"));
}

// Someone who forgets the FILE at a terminal has to get an answer at once instead of a program
// that waits for typing. It counts as a usage error with status 2 and the hint, and an explicit
// "-" is refused with a message of its own.
TEST_F(OptionModeTest, StandardInputOnATerminalIsAUsageErrorNotAWait) {
  const std::string no_file = "Tavrelo: no FILE given, and standard input is a terminal";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-d"}, no_file},
      {{"-2", "-o", "x.1172"}, no_file},
      {{"-l"}, no_file},
      {{"-t", "-"}, "Tavrelo: standard input ('-') is a terminal: no data is read from it"},
  };
  for (const auto& c : cases) {
    TerminalSession session(c.args, dir.path());
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(session.wait_exit(), 2) << shown;
    EXPECT_NE(session.screen().find(c.message), std::string::npos) << shown << session.screen();
    EXPECT_NE(session.screen().find("'tavrelo --help' lists the options"), std::string::npos)
        << shown;
  }
  // The case with "-o x.1172" shows that the output is not created before the input has been
  // judged.
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Runs the same cut-short container with and without --keep-partial, and with and without a file
// already in the output's place. An existing file is kept in both cases, even though -f is given;
// without one, the decoded start remains only if --keep-partial asks for it.
TEST_F(OptionModeTest, AFailedUnpackingLeavesNoOutputUnlessAskedTo) {
  // 2 MiB of data, so that a good deal has been decoded by the time the missing half is noticed.
  const Bytes data = text_like_bytes(std::size_t{1} << 21);
  Bytes cut = make_container(data, 0x72);
  cut.resize(cut.size() / 2);
  const std::string failure = "Tavrelo: cut.1172: invalid or incomplete deflate data\n";
  const Bytes own = bytes_of("the user's own work");
  // Whether a cut-short output holds the start of the data, and only that.
  const auto is_start_of_data = [&](const Bytes& part) {
    // The length is compared first, so that std::equal does not run past the end of the data. An
    // empty part does not count, nor does the complete data.
    return !part.empty() && part.size() < data.size() &&
           std::equal(part.begin(), part.end(), data.begin());
  };
  for (const bool keep_partial : {false, true}) {
    for (const bool existing : {false, true}) {
      ScratchDir here;
      write_file(here.file("cut.1172"), cut);
      std::vector<std::string> args = {"-d", "cut.1172"};
      if (existing) {
        write_file(here.file("cut.bin"), own);
        args.push_back("-f");
      }
      if (keep_partial) {
        args.push_back("--keep-partial");
      }
      const RunResult result = run_tool(args, "", here.path());
      const std::string shown = ::testing::PrintToString(args);
      EXPECT_EQ(result.exit_status, 1) << shown;
      EXPECT_EQ(result.err, failure + (existing ? "Tavrelo: cut.bin: left as it was\n" : ""))
          << shown;
      if (existing) {
        EXPECT_EQ(read_file(here.file("cut.bin")), own) << shown;
      } else if (keep_partial) {
        EXPECT_TRUE(is_start_of_data(read_file(here.file("cut.bin")))) << shown;
      }
      const std::vector<std::string> left = existing || keep_partial
                                                ? std::vector<std::string>{"cut.1172", "cut.bin"}
                                                : std::vector<std::string>{"cut.1172"};
      EXPECT_EQ(list_dir(here.path()), left) << shown;
    }
  }
  // What went to standard output stays sent; the status tells.
  put("cut.1172", cut);
  const RunResult to_pipe = run({"-d", "-c", "cut.1172"});
  EXPECT_EQ(to_pipe.exit_status, 1);
  EXPECT_EQ(to_pipe.err, failure);
  EXPECT_TRUE(is_start_of_data(bytes_of(to_pipe.out)));

  // Nothing decoded is nothing to keep: --keep-partial leaves no empty file.
  put("empty.1173", Bytes{0x11, 0x73, 0x00});
  const RunResult nothing = run({"-d", "--keep-partial", "empty.1173"});
  EXPECT_EQ(nothing.exit_status, 1);
  EXPECT_FALSE(file_exists(dir.file("empty.bin")));
}

// The shell opens standard output here, so the tool sees no output name to compare and has to
// recognise the file itself. Neither redirection empties the file beforehand, as ">" would, so the
// container is still whole when the tool starts.
TEST_F(OptionModeTest, StandardOutputThatIsTheInputIsRefused) {
  // ">>" and "1<>" onto the input would write into the file being read.
  const Bytes data = text_like_bytes(3000);
  const Bytes container = make_container(data, 0x72);
  const std::string tool = TAVRELO_BINARY;
  for (const char* redirection : {">>", "1<>"}) {
    put("x.1172", container);
    const std::string command = "cd '" + dir.path() + "' && '" + tool + "' -d -f x.1172 -c " +
                                redirection + " x.1172 2> err";
    // std::system returns a wait status, in which the exit status sits in the second byte: 1 << 8
    // means exit status 1.
    EXPECT_EQ(std::system(command.c_str()), 1 << 8) << redirection;
    EXPECT_EQ(file("err"), bytes_of("Tavrelo: x.1172: standard output is the input file\n"))
        << redirection;
    EXPECT_EQ(file("x.1172"), container) << redirection;
  }
}

TEST_F(OptionModeTest, UnpackingStandardInputReadsItAsItComes) {
  // Nothing is staged for -d and -t: no temporary folder is needed, and what
  // is no container is told at its first bytes, even of an endless stream.
  const Bytes data = text_like_bytes(70000);
  put("g.1172", make_container(data, 0x72));
  const std::string tool = TAVRELO_BINARY;
  // The string ends in a variable assignment, which the shell applies to the command appended to
  // it. A temporary file could not be made in that folder, so staging the input would fail.
  const std::string in_dir = "cd '" + dir.path() + "' && TMPDIR=/nonexistent ";
  EXPECT_EQ(std::system((in_dir + "'" + tool + "' -d -o out.bin < g.1172").c_str()), 0);
  EXPECT_EQ(file("out.bin"), data);
  // If the tool tried to read to the end, timeout would stop it after 20 seconds and return 124
  // instead of 1. Two zero bytes are no zlib header: the number 0 is a multiple of 31, but the
  // compression method would be 0 and not 8.
  EXPECT_EQ(std::system((in_dir + "timeout 20 '" + tool + "' -t < /dev/zero 2> err").c_str()),
            1 << 8);
  EXPECT_EQ(file("err"), bytes_of("Tavrelo: -: not a 1172 or 1173 container or a zlib stream\n"));
}

// Both inputs lead to the same output name, and the second must not replace what the first has
// just written. The -f option does not lift this rule, because it is meant for files from before
// the run.
TEST_F(OptionModeTest, TwoFilesOfOneRunNeverWriteOneOutput) {
  const Bytes a = text_like_bytes(1000);
  const Bytes b = random_bytes(2000, 5);
  put("g.1172", make_container(a, 0x72));
  put("g.1173", make_container(b, 0x73));
  const std::string second = "Tavrelo: g.1173: g.bin was written by an earlier FILE of this run\n";
  // With -f, or without; the first result stays.
  const RunResult forced = run({"-d", "-f", "g.1172", "g.1173"});
  EXPECT_EQ(forced.exit_status, 1);
  EXPECT_EQ(forced.err, second);
  EXPECT_EQ(file("g.bin"), a);
  // Without this the next run, which has no -f, would already be refused at its first FILE.
  ASSERT_EQ(unlink(dir.file("g.bin").c_str()), 0);
  const RunResult plain_run = run({"-d", "g.1172", "g.1173"});
  EXPECT_EQ(plain_run.exit_status, 1);
  EXPECT_EQ(plain_run.err, second);
  EXPECT_EQ(file("g.bin"), a);

  // Both names cut at their first dot, the second under another name.
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  put("map.a.bin", a);
  put("map.b.bin", b);
  const RunResult packed = run({"-2", "map.a.bin", "sub/../map.b.bin"});
  EXPECT_EQ(packed.exit_status, 1);
  EXPECT_EQ(packed.err,
            "Tavrelo: sub/../map.b.bin: sub/../map.1172 was written by an earlier FILE of this "
            "run\n");
  EXPECT_EQ(file("map.1172"), make_container(a, 0x72));

  // A FILE that failed wrote nothing that a later one could replace.
  Bytes cut = make_container(a, 0x72);
  cut.resize(cut.size() / 2);
  put("cut.1172", cut);
  put("cut.1173", make_container(b, 0x73));
  const RunResult after_failure = run({"-d", "cut.1172", "cut.1173"});
  EXPECT_EQ(after_failure.exit_status, 1);
  EXPECT_EQ(after_failure.err, "Tavrelo: cut.1172: invalid or incomplete deflate data\n");
  // The second FILE has written cut.bin although the first had claimed the same name: an output
  // counts as taken when it was really written.
  EXPECT_EQ(file("cut.bin"), b);
}

TEST_F(OptionModeTest, QuietSilencesWarningsAndNoErrorAndListingsStayAligned) {
  // The length is 16777216 + 1000, and its low 24 bits are 1000. That is what the length field
  // holds, so the listing below calls the field ok while it shows the full length.
  const Bytes zeros((std::size_t{1} << 24) + 1000, 0);
  put("big.raw", zeros);
  const std::string warning =
      "Tavrelo: big.1173: warning: the data is 16 MiB or more; the header's length field keeps "
      "only its low 24 bits\n";
  const RunResult warned = run({"-3", "big.raw"});
  EXPECT_EQ(warned.exit_status, 0);
  EXPECT_EQ(warned.err, warning);
  // The next run packs into the same name without -f and would be refused if the file were still
  // there.
  ASSERT_EQ(unlink(dir.file("big.1173").c_str()), 0);
  // With q the warning disappears but the error for the missing file does not, and big.raw is
  // still packed in full.
  const RunResult quiet = run({"-3q", "big.raw", "missing.raw"});
  EXPECT_EQ(quiet.exit_status, 1);
  EXPECT_EQ(quiet.err, "Tavrelo: missing.raw: cannot open: No such file or directory\n");
  const Bytes container = make_container(zeros, 0x73);
  EXPECT_EQ(file("big.1173"), container);

  put("small.1172", make_container(bytes_of("tiny"), 0x72));
  // Lengths of one digit and of eight digits, and a plain row with dashes, stand in one listing to
  // put the column widths to the test.
  const RunResult listed = run({"-l", "big.1173", "big.raw", "small.1172"});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out, LIST_HEADER +
                            list_row("1173", container.size(), zeros.size(), "big.1173",
                                     "  (length field ok)") +
                            plain_row(zeros.size(), "big.raw") +
                            list_row("1172", file("small.1172").size(), 4, "small.1172"));
  // Every column ends where its heading does.
  std::size_t start = 0;
  for (std::size_t end = listed.out.find('\n'); end != std::string::npos;
       start = end + 1, end = listed.out.find('\n', start)) {
    const std::string line = listed.out.substr(start, end - start);
    for (const char* heading : {"stored", "unpacked", "ratio"}) {
      // The index of the heading's last letter. For "stored" it is 14 + 6 - 1 = 19: each row must
      // have a digit or a dash there and a blank at 20. The ratio column ends in its percent sign.
      const std::size_t last = LIST_HEADER.find(heading) + std::strlen(heading) - 1;
      ASSERT_GT(line.size(), last + 1) << line;
      EXPECT_NE(line[last], ' ') << heading << ": " << line;
      EXPECT_EQ(line[last + 1], ' ') << heading << ": " << line;
    }
  }
}

}  // namespace
