// The built tool run as a user or a script runs it: standard input from a
// pipe, files in a scratch folder, exact output, messages and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codec/stream_pipes.h"
#include "e2e_fixture.h"
#include "test_support.h"

namespace {

class DialogueTest : public EndToEndTest {};

// ---- Unpacking -------------------------------------------------------------

TEST_F(DialogueTest, UnpacksEachRecognisedKindNamedOnTheCommandLine) {
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE + 17);
  struct Case {
    const char* name;
    Bytes contents;
    const char* output;
  };
  const Case cases[] = {
      {"game.1172", make_container(data, 0x72), "game.bin"},
      {"level.1173", make_container(data, 0x73), "level.bin"},
      {"stream.zlib", zlib_compress(data, 9), "stream.bin"},
  };
  for (const auto& c : cases) {
    put(c.name, c.contents);
    const RunResult result = run({c.name});
    EXPECT_EQ(result.exit_status, 0) << c.name << result.err;
    EXPECT_EQ(result.out, CLOSING_AND_PAUSE) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(file(c.output), data) << c.name;
  }
}

// ---- Several files ----------------------------------------------------------

TEST_F(DialogueTest, EveryFileNamedIsConvertedInTurn) {
  const Bytes first = text_like_bytes(40000);
  const Bytes second = random_bytes(20000, 31);
  const Bytes plain = text_like_bytes(5000);
  const Bytes first_again = bytes_of("the same output name");
  const std::string pack_line = "\n1388 byte file compressed to ";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* err;
    std::vector<std::string> outputs;  // what the run adds to the folder
  };
  const Case cases[] = {
      {"two containers and plain data",
       {"a.1172", "b.1173", "plain.raw"},
       0,
       "",
       {"a.bin", "b.bin", "plain.1172"}},
      {"one failing in the middle",
       {"a.1172", "bad.1172", "plain.raw"},
       1,
       "Tavrelo: bad.1172: invalid or incomplete deflate data\n",
       {"a.bin", "plain.1172"}},
      {"one missing and a folder",
       {"a.1172", "missing.1172", "folder", "plain.raw"},
       1,
       "Tavrelo: missing.1172: No such file or directory\nTavrelo: folder: Is a directory\n",
       {"a.bin", "plain.1172"}},
      {"two onto one output",
       {"a.1172", "a.1173", "plain.raw"},
       1,
       "Tavrelo: a.1173: a.bin was written by an earlier file of this run\n",
       {"a.bin", "plain.1172"}},
      {"the same file twice, differently named",
       {"a.1172", "./a.1172"},
       1,
       "Tavrelo: ./a.1172: ./a.bin was written by an earlier file of this run\n",
       {"a.bin"}},
  };
  for (const auto& c : cases) {
    ScratchDir work;
    auto put_in = [&](const char* name, const Bytes& data) { write_file(work.file(name), data); };
    put_in("a.1172", make_container(first, 0x72));
    put_in("a.1173", make_container(first_again, 0x73));
    put_in("b.1173", make_container(second, 0x73));
    put_in("bad.1172", {0x11, 0x72, 0xFF, 0xFF});
    put_in("plain.raw", plain);
    ASSERT_EQ(mkdir(work.file("folder").c_str(), 0755), 0);
    const RunResult result = run_tool(c.args, "2", work.path());
    EXPECT_EQ(result.exit_status, c.status) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    // Each file as it is converted alone, one closing line and one pause
    // after the last, and no prompt.
    const bool menu = c.args.back() == "plain.raw";
    if (menu) {
      EXPECT_EQ(result.out.rfind(MENU + pack_line, 0), 0u) << c.what << result.out;
    } else {
      EXPECT_EQ(result.out, CLOSING_AND_PAUSE) << c.what;
    }
    EXPECT_EQ(result.out.find(CLOSING_AND_PAUSE), result.out.size() - strlen(CLOSING_AND_PAUSE))
        << c.what;
    EXPECT_EQ(result.out.find("\nYour binary please? "), std::string::npos) << c.what;

    std::vector<std::string> expected = c.outputs;
    for (const char* fixture : {"a.1172", "a.1173", "b.1173", "bad.1172", "folder", "plain.raw"}) {
      expected.push_back(fixture);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(work.path()), expected) << c.what;
    EXPECT_EQ(read_file(work.file("a.bin")), first) << c.what;  // never replaced by a.1173
    if (file_exists(work.file("b.bin"))) {
      EXPECT_EQ(read_file(work.file("b.bin")), second) << c.what;
    }
    if (menu) {
      EXPECT_EQ(read_file(work.file("plain.1172")), make_container(plain, 0x72)) << c.what;
    }
  }
}

TEST_F(DialogueTest, LeadingDoubleDashIsDropped) {
  put("-dash.1172", make_container(bytes_of("dash"), 0x72));
  put("game.1172", make_container(bytes_of("game"), 0x72));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--", "-dash.1172"},
        std::vector<std::string>{"--", "-dash.1172", "game.1172"}}) {
    const RunResult result = run(args);
    EXPECT_EQ(result.exit_status, 0) << args.size() << result.err;
    EXPECT_EQ(result.out, CLOSING_AND_PAUSE);
    EXPECT_EQ(file("-dash.bin"), bytes_of("dash"));
  }
  EXPECT_EQ(file("game.bin"), bytes_of("game"));
}

TEST_F(DialogueTest, SpaceAtAMenuSkipsThatFile) {
  const Bytes plain = text_like_bytes(3000);
  put("a.raw", plain);
  put("b.raw", plain);
  put("c.raw", plain);
  const std::vector<std::string> three = {"a.raw", "b.raw", "c.raw"};

  // At the second of three menus: nothing for it, the others packed.
  const RunResult second = run(three, "2 3");
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(file("a.1172"), make_container(plain, 0x72));
  EXPECT_EQ(file("c.1173"), make_container(plain, 0x73));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"a.1172", "a.raw", "b.raw", "c.1173", "c.raw"}));
  const std::size_t closing = second.out.find(CLOSING_AND_PAUSE);
  EXPECT_EQ(closing, second.out.size() - strlen(CLOSING_AND_PAUSE)) << second.out;
  std::remove(dir.file("a.1172").c_str());
  std::remove(dir.file("c.1173").c_str());

  // At every menu: as a single space, no closing line and status 0.
  const RunResult every = run(three, "   ");
  EXPECT_EQ(every.exit_status, 0);
  EXPECT_EQ(every.out, MENU + MENU + MENU);
  EXPECT_EQ(every.err, "");
  EXPECT_EQ(list_dir(dir.path()), three);
}

TEST_F(DialogueTest, EndOfInputAmongSeveralFilesKeepsWhatWasConverted) {
  put("a.1172", make_container(bytes_of("first"), 0x72));
  put("b.raw", bytes_of("plain"));
  put("c.1172", make_container(bytes_of("never reached"), 0x72));
  const RunResult result = run({"a.1172", "b.raw", "c.1172"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, MENU);  // no closing line
  EXPECT_EQ(result.err,
            "\nTavrelo: end of input while waiting for a key in the menu; nothing done\n");
  EXPECT_EQ(file("a.bin"), bytes_of("first"));
  EXPECT_FALSE(exists("c.bin"));
}

TEST_F(DialogueTest, AThousandFilesDroppedAtOnce) {
  // Containers, names that do not exist and folders, mixed: each failure is
  // named, nothing hangs, and every container is converted.
  std::vector<std::string> args;
  std::string expected_err;
  std::vector<std::string> expected_files;
  for (int i = 0; i < 1000; ++i) {
    const std::string base = "f" + std::to_string(i);
    switch (i % 3) {
      case 0:
        put(base + ".1172", make_container(bytes_of(base), 0x72));
        expected_files.push_back(base + ".1172");
        expected_files.push_back(base + ".bin");
        args.push_back(base + ".1172");
        break;
      case 1:
        args.push_back(base + ".missing");
        expected_err += "Tavrelo: " + base + ".missing: No such file or directory\n";
        break;
      default:
        ASSERT_EQ(mkdir(dir.file(base).c_str(), 0755), 0);
        expected_files.push_back(base);
        args.push_back(base);
        expected_err += "Tavrelo: " + base + ": Is a directory\n";
        break;
    }
  }
  const RunResult result = run(args);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.out, CLOSING_AND_PAUSE);
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(list_dir(dir.path()), expected_files);
  EXPECT_EQ(file("f999.bin"), bytes_of("f999"));
}

TEST_F(DialogueTest, InputPromptAsksUntilAPathOpens) {
  put("game.1172", make_container(bytes_of("typed"), 0x72));
  const RunResult named_missing = run({"missing.1172"}, "\nnot-there\ngame.1172\n");
  EXPECT_EQ(named_missing.exit_status, 0);
  EXPECT_EQ(named_missing.out, INPUT_PROMPT + INPUT_PROMPT + INPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(named_missing.err, "");
  EXPECT_EQ(file("game.bin"), bytes_of("typed"));

  // Without an argument the prompt comes first; a line may end in "\r\n".
  const RunResult no_argument = run({}, "game.1172\r\n");
  EXPECT_EQ(no_argument.out, INPUT_PROMPT + CLOSING_AND_PAUSE);
}

TEST_F(DialogueTest, EndOfInputAtThePromptEndsTheRun) {
  const RunResult result = run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, INPUT_PROMPT);
  EXPECT_EQ(result.err.find("\nTavrelo: end of input"), 0u) << result.err;
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST_F(DialogueTest, ContainerFollowedByPaddingKeepsAllItsData) {
  const Bytes data = random_bytes(40000, 3);
  Bytes padded = make_container(data, 0x73);
  padded.insert(padded.end(), 4096, 0xFF);  // ROM images are padded
  put("rom.1173", padded);
  const RunResult result = run({"rom.1173"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(file("rom.bin"), data);
}

TEST_F(DialogueTest, BrokenInputsAreReportedAndKeepWhatDecoded) {
  const Bytes data = text_like_bytes(100000);
  Bytes cut = make_container(data, 0x72);
  cut.resize(cut.size() / 2);
  Bytes bad_check = zlib_compress(data);
  bad_check.back() ^= 0xFF;
  enum Kept { NOTHING, PART, ALL };
  struct Case {
    const char* name;
    Bytes contents;
    const char* output;
    Kept kept;
  };
  const Case cases[] = {
      {"cut.1172", cut, "cut.bin", PART},
      // Nothing decoded: an empty file would only pass for a result.
      {"empty.1172", {0x11, 0x72}, "empty.bin", NOTHING},
      {"short.1173", {0x11, 0x73, 0x00}, "short.bin", NOTHING},
      {"junk.1172", {0x11, 0x72, 0xFF, 0xFF, 0xFF, 0xFF}, "junk.bin", NOTHING},
      {"check.zlib", bad_check, "check.bin", ALL},
  };
  for (const auto& c : cases) {
    put(c.name, c.contents);
    const RunResult result = run({c.name});
    EXPECT_EQ(result.exit_status, 1) << c.name;
    // What was kept is said, so that a salvage is not taken for the file.
    const std::string kept = c.kept == NOTHING
                                 ? std::string()
                                 : std::string("Tavrelo: ") + c.output + ": kept the " +
                                       std::to_string(file(c.output).size()) +
                                       " bytes decoded before the damage\n";
    EXPECT_EQ(result.err,
              std::string("Tavrelo: ") + c.name + ": invalid or incomplete deflate data\n" + kept);
    EXPECT_EQ(result.out, CLOSING_AND_PAUSE) << c.name;
    if (c.kept == NOTHING) {
      EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{c.name}) << c.name;
    } else {
      ASSERT_TRUE(exists(c.output)) << c.name;
    }
    const Bytes decoded = file(c.output);
    if (c.kept == ALL) {
      EXPECT_EQ(decoded, data) << c.name;
    } else if (c.kept == PART) {
      EXPECT_GT(decoded.size(), 0u) << c.name;
      EXPECT_LT(decoded.size(), data.size()) << c.name;
      EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin())) << c.name;
    }
    std::remove(dir.file(c.name).c_str());
    std::remove(dir.file(c.output).c_str());
  }
}

TEST_F(DialogueTest, OutputThatIsTheInputIsNeverOpened) {
  // x.bin cut at its dot and given ".bin" again names the input itself.
  const Bytes container = make_container(bytes_of("precious"), 0x72);
  put("x.bin", container);
  const RunResult typed = run({"x.bin"}, "out.dat\n");
  EXPECT_EQ(typed.exit_status, 0) << typed.err;
  EXPECT_EQ(typed.out, OUTPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(file("x.bin"), container);
  EXPECT_EQ(file("out.dat"), bytes_of("precious"));

  // Another name for the same file is refused too, also when typed.
  ASSERT_EQ(link(dir.file("x.bin").c_str(), dir.file("y.bin").c_str()), 0);
  const RunResult linked = run({"x.bin"}, "y.bin\n./x.bin\n");
  EXPECT_EQ(linked.exit_status, 1);
  EXPECT_EQ(linked.out, OUTPUT_PROMPT + OUTPUT_PROMPT + OUTPUT_PROMPT);
  EXPECT_EQ(linked.err.find("\nTavrelo: end of input"), 0u) << linked.err;
  EXPECT_EQ(file("x.bin"), container);
}

TEST_F(DialogueTest, OutputPromptWhenTheDerivedNameCannotBeCreated) {
  put("game.1172", make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);
  const RunResult result = run({"game.1172"}, "out.dat\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, OUTPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(file("out.dat"), bytes_of("data"));  // exactly as typed: no cut, no extension
}

TEST_F(DialogueTest, FileFailuresNameTheFileAndTheReason) {
  // A folder cannot be read: it is asked again, as a missing name is.
  ASSERT_EQ(mkdir(dir.file("folder.1172").c_str(), 0755), 0);
  put("game.1172", make_container(bytes_of("after the folder"), 0x72));
  const RunResult folder = run({"folder.1172"}, "folder.1172\ngame.1172\n");
  EXPECT_EQ(folder.exit_status, 0) << folder.err;
  EXPECT_EQ(folder.err, "");
  EXPECT_EQ(folder.out, INPUT_PROMPT + INPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(file("game.bin"), bytes_of("after the folder"));
  std::remove(dir.file("game.bin").c_str());

  put("game.1172", make_container(random_bytes(100000, 1), 0x72));
  ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);
  const RunResult full = run({"game.1172"}, "/dev/full\n");
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "Tavrelo: /dev/full: error writing output: No space left on device\n");
  EXPECT_EQ(full.out, OUTPUT_PROMPT + CLOSING_AND_PAUSE);
}

TEST_F(DialogueTest, UnpackingThatRunsOutOfRoomKeepsWhatWasDecoded) {
  const Bytes data = random_bytes(300000, 6);
  put("game.1172", make_container(data, 0x72));
  RunLimits limits;
  limits.file_size = 100000;
  const RunResult result = run({"game.1172"}, "", limits);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Tavrelo: game.bin: error writing output: File too large\n");
  EXPECT_EQ(result.out, CLOSING_AND_PAUSE);
  const Bytes decoded = file("game.bin");
  EXPECT_EQ(decoded.size(), 100000u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin()));
}

// ---- Target menu -----------------------------------------------------------

TEST_F(DialogueTest, MenuKeysChooseTheTarget) {
  const Bytes plain = text_like_bytes(5000);
  struct Case {
    const char* keys;
    const char* output;
    unsigned char mark;
  };
  const Case cases[] = {{"2", "level.1172", 0x72}, {"3", "level.1173", 0x73}};
  for (const auto& c : cases) {
    put("level.raw", plain);
    const RunResult result = run({"level.raw"}, c.keys);
    EXPECT_EQ(result.exit_status, 0) << c.keys << result.err;
    EXPECT_EQ(file(c.output), make_container(plain, c.mark)) << c.keys;
    EXPECT_EQ(result.out.rfind(MENU + "\n1388 byte file compressed to ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - std::string(CLOSING_AND_PAUSE).size()),
              CLOSING_AND_PAUSE);
    EXPECT_EQ(file("level.raw"), plain);
  }
}

TEST_F(DialogueTest, KeysOutsideTheTableShowTheMenuAgain) {
  put("level.raw", bytes_of("plain data"));
  const RunResult result = run({"level.raw"}, "14x\r\n\x1b 2");
  EXPECT_EQ(result.exit_status, 0);
  std::string expected;
  for (int shown = 0; shown < 7; ++shown) {
    expected += MENU;
  }
  EXPECT_EQ(result.out, expected);  // the space quits before the 2 is read
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
}

TEST_F(DialogueTest, SpaceQuitsWithoutOutputClosingLineOrPause) {
  put("level.raw", bytes_of("plain data"));
  const RunResult result = run({"level.raw"}, " ");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, MENU);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
}

TEST_F(DialogueTest, EndOfInputInTheMenuEndsTheRun) {
  put("level.raw", bytes_of("plain data"));
  const RunResult result = run({"level.raw"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, MENU);
  EXPECT_EQ(result.err.find("\nTavrelo: end of input"), 0u) << result.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
}

TEST_F(DialogueTest, EmptyAndOneByteInputsAreStagedForTheMenu) {
  for (const Bytes& data : {Bytes{}, Bytes{0x11}, Bytes{0x78}}) {
    put("tiny.dat", data);
    const RunResult result = run({"tiny.dat"}, "2");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(file("tiny.1172"), make_container(data, 0x72)) << data.size();
  }
}

TEST_F(DialogueTest, KeyZeroUnpacksUnrecognisedZlibStreams) {
  const Bytes data = text_like_bytes(70000);
  put("default.z", zlib_compress(data, 6));  // 0x78 0x9C: not recognised by its header
  const RunResult stream = run({"default.z"}, "0");
  EXPECT_EQ(stream.exit_status, 0) << stream.err;
  EXPECT_EQ(file("default.bin"), data);
  EXPECT_EQ(stream.out, MENU + CLOSING_AND_PAUSE);

  // Data that is no zlib stream decodes to nothing: no file is left for it.
  put("notes.txt", bytes_of("not compressed at all"));
  const RunResult plain = run({"notes.txt"}, "0");
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_EQ(plain.err, "Tavrelo: notes.txt: invalid or incomplete deflate data\n");
  EXPECT_FALSE(exists("notes.bin"));
  EXPECT_EQ(file("notes.txt"), bytes_of("not compressed at all"));

  // A stream that decodes some bytes and then fails keeps them.
  Bytes cut = zlib_compress(data, 6);
  cut.resize(cut.size() / 2);
  put("cut.z", cut);
  const RunResult salvaged = run({"cut.z"}, "0");
  EXPECT_EQ(salvaged.exit_status, 1);
  const Bytes decoded = file("cut.bin");
  EXPECT_EQ(salvaged.err,
            "Tavrelo: cut.z: invalid or incomplete deflate data\nTavrelo: cut.bin: kept the " +
                std::to_string(decoded.size()) + " bytes decoded before the damage\n");
  EXPECT_GT(decoded.size(), 0u);
  EXPECT_LT(decoded.size(), data.size());
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin()));
}

TEST_F(DialogueTest, KeyZeroNeverUnpacksOverItsOwnInput) {
  // data.bin is cut at its only dot and given ".bin" again: its own name.
  // Staged before the menu or not, the input is no output: the output
  // prompt asks for another name, and the input stays.
  const Bytes data = text_like_bytes(5000);
  const Bytes stream = zlib_compress(data, 6);
  put("data.bin", stream);
  const RunResult result = run({"data.bin"}, "0out.bin\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, MENU + OUTPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(file("data.bin"), stream);
  EXPECT_EQ(file("out.bin"), data);
}

TEST_F(DialogueTest, StagingFileThatCannotBeCreated) {
  put("level.raw", bytes_of("plain data"));
  // Standard streams and the input: no descriptor is left for staging.
  RunLimits limits;
  limits.open_files = 4;
  const RunResult result = run({"level.raw"}, "2", limits);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "\nCouldn't create a bloody temporary file\naborting...\n");
  EXPECT_EQ(result.out, CLOSING_AND_PAUSE);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
}

// ---- Packing ---------------------------------------------------------------

TEST_F(DialogueTest, WhatItPacksItUnpacksToTheSameBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, CHUNK_SIZE - 1, CHUNK_SIZE,
                           CHUNK_SIZE + 1, 3 * CHUNK_SIZE + 17}) {
    for (const Bytes& data : {random_bytes(size, 5), text_like_bytes(size), Bytes(size, 0)}) {
      for (const char* key : {"2", "3"}) {
        put("data.raw", data);
        ASSERT_EQ(run({"data.raw"}, key).exit_status, 0) << size << key;
        const std::string packed = std::string("data.") + (key[0] == '2' ? "1172" : "1173");
        ASSERT_EQ(std::rename(dir.file(packed).c_str(), dir.file("again.x").c_str()), 0);
        const RunResult back = run({"again.x"});
        EXPECT_EQ(back.exit_status, 0) << size << key << back.err;
        EXPECT_EQ(file("again.bin"), data) << size << key;
      }
    }
  }
}

TEST_F(DialogueTest, PackingIntoTheInputsOwnNameReplacesIt) {
  const Bytes plain = text_like_bytes(20000);
  put("level.1172", plain);  // plain data that merely carries the extension
  const RunResult result = run({"level.1172"}, "2");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(file("level.1172"), make_container(plain, 0x72));
  // The plain data it replaced is kept aside.
  EXPECT_EQ(result.err, "Tavrelo: level.1172: the earlier file is kept as level.1172~\n");
  EXPECT_EQ(file("level.1172~"), plain);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"level.1172", "level.1172~"}));
}

TEST_F(DialogueTest, PackingThatRunsOutOfRoomLeavesNoContainer) {
  const Bytes plain = random_bytes(200000, 8);  // does not shrink: the container is larger
  struct Case {
    const char* input;
    unsigned long long limit;
    const char* message;
  };
  const Case cases[] = {
      // The staged copy of the input does not fit.
      {"level.raw", 150000, "Tavrelo: level.raw: error writing the staging file: File too large\n"},
      // The staged copy fits; the container does not.
      {"level.raw", 200040, "Tavrelo: level.1173: error writing output: File too large\n"},
      // The same, where the result would have replaced the input, which
      // stays as it was and is said to.
      {"level.1173", 200040,
       "Tavrelo: level.1173: error writing output: File too large\n"
       "Tavrelo: level.1173: left as it was\n"},
  };
  for (const auto& c : cases) {
    put(c.input, plain);
    RunLimits limits;
    limits.file_size = c.limit;
    const RunResult result = run({c.input}, "3", limits);
    EXPECT_EQ(result.exit_status, 1) << c.input;
    EXPECT_EQ(result.err, c.message) << c.limit;
    EXPECT_EQ(result.out.substr(result.out.size() - std::string(CLOSING_AND_PAUSE).size()),
              CLOSING_AND_PAUSE);
    EXPECT_EQ(file(c.input), plain) << c.input;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{c.input}) << c.input;
    std::remove(dir.file(c.input).c_str());
  }
}

}  // namespace
