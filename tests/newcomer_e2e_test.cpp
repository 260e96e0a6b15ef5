// What a person meets beyond the conversion itself: the progress of long
// work on a terminal (and nowhere else), messages that start on a line of
// their own, the 1173 length field held to the data, and names with
// control bytes that never split a line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"
#include "test_support.h"

namespace {

class NewcomerTest : public EndToEndTest {};

// A 1173 container of @p data whose length field says @p field.
Bytes container_1173_saying(const Bytes& data, std::uint32_t field) {
  Bytes container = make_container(data, 0x73);
  container[2] = static_cast<unsigned char>(field >> 16);
  container[3] = static_cast<unsigned char>(field >> 8);
  container[4] = static_cast<unsigned char>(field);
  return container;
}

// Writes @p data into the FIFO @p path in small pieces over about
// @p milliseconds, as a slow disk or network would give it.
std::thread slow_writer(const std::string& path, const Bytes& data, int milliseconds) {
  return std::thread([path, data, milliseconds] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) {
      return;
    }
    constexpr int PIECES = 20;
    const std::size_t piece = data.size() / PIECES + 1;
    for (std::size_t done = 0; done < data.size();) {
      const std::size_t now = std::min(piece, data.size() - done);
      if (write(fd, data.data() + done, now) != static_cast<ssize_t>(now)) {
        break;
      }
      done += now;
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / PIECES));
    }
    close(fd);
  });
}

// ---- Progress ------------------------------------------------------------------

TEST_F(NewcomerTest, ProgressShowsOnATerminalForSlowWorkAndIsErasedAfter) {
  const Bytes container = make_container(random_bytes(400000, 11), 0x72);
  const std::string fifo = dir.file("slow.1172");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    std::thread writer = slow_writer(fifo, container, 1800);
    TerminalSession session({"-t", "-v", "slow.1172"}, dir.path());
    EXPECT_EQ(session.wait_exit(), 0) << session.screen();
    writer.join();
    const std::string& screen = session.screen();
    const std::size_t last_drawn = screen.rfind("\rslow.1172: ");
    ASSERT_NE(last_drawn, std::string::npos) << screen;
    EXPECT_NE(screen.find(" read, ", last_drawn), std::string::npos) << screen;
    // Erased before the next line: the line of -v comes on a clean line.
    const std::size_t erased = screen.find("\r\x1b[K", last_drawn + 1);
    ASSERT_NE(erased, std::string::npos) << screen;
    EXPECT_EQ(screen.substr(erased), "\r\x1b[Kslow.1172: OK\r\n");
  }
  // -q silences it on a terminal, and a pipe never sees it.
  {
    std::thread writer = slow_writer(fifo, container, 1500);
    TerminalSession session({"-t", "-q", "slow.1172"}, dir.path());
    EXPECT_EQ(session.wait_exit(), 0);
    writer.join();
    EXPECT_EQ(session.screen().find("slow.1172: "), std::string::npos) << session.screen();
  }
  {
    std::thread writer = slow_writer(fifo, container, 1500);
    const RunResult piped = run({"-t", "-v", "slow.1172"});
    writer.join();
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_EQ(piped.err, "slow.1172: OK\n");
  }
}

TEST_F(NewcomerTest, QuickWorkShowsNoProgress) {
  put("quick.1172", make_container(text_like_bytes(5000), 0x72));
  TerminalSession session({"-t", "-v", "quick.1172"}, dir.path());
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.screen(), "quick.1172: OK\r\n");
}

// The environment of a run whose calls named in @p recipe are each made
// 30 ms late (the fault injector's "slow"), so that its work takes seconds
// without an input of gigabytes.
class SlowCalls {
 public:
  explicit SlowCalls(const char* recipe)
      : preload_("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY),
        faults_("TAVRELO_FAULTS", recipe),
        asan_("ASAN_OPTIONS", asan_options().c_str()) {}

 private:
  static std::string asan_options() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
  }
  ScopedEnvironment preload_;
  ScopedEnvironment faults_;
  ScopedEnvironment asan_;
};

// Each line drawn in place on @p screen: what follows a carriage return up
// to the erasure of the rest of the line.
std::vector<std::string> drawn_lines(const std::string& screen) {
  std::vector<std::string> lines;
  for (std::size_t at = screen.find('\r'); at != std::string::npos;
       at = screen.find('\r', at + 1)) {
    const std::size_t end = screen.find("\x1b[K", at);
    if (end != std::string::npos && end > at + 1) {
      lines.push_back(screen.substr(at + 1, end - at - 1));
    }
  }
  return lines;
}

// The screen from the last line drawn on: what the run left after it.
std::string after_last_line(const std::string& screen, const std::string& line_start) {
  const std::size_t last = screen.rfind("\r" + line_start);
  return last == std::string::npos ? "" : screen.substr(screen.find("\x1b[K", last) + 3);
}

TEST_F(NewcomerTest, ExtractionShowsOneLineUntilItsLastFileIsWritten) {
  Bytes image = random_bytes(512, 1);
  constexpr int CONTAINERS = 60;
  for (int i = 0; i < CONTAINERS; ++i) {
    const Bytes container =
        make_container(text_like_bytes(3000 + static_cast<std::size_t>(i)), 0x72);
    image.insert(image.end(), container.begin(), container.end());
    const Bytes gap = random_bytes(100, static_cast<unsigned>(i) + 2);
    image.insert(image.end(), gap.begin(), gap.end());
  }
  put("game.img", image);
  // The scan is quick; writing the files, each 30 ms late, takes seconds.
  const SlowCalls slow("write:*:slow");
  TerminalSession session({"-x", "game.img"}, dir.path());
  ASSERT_EQ(session.wait_exit(), 0) << session.screen();
  const std::string& screen = session.screen();
  EXPECT_NE(screen.find("\rgame.img: extracting, "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" of 60 files, "), std::string::npos) << screen;
  // One line: none for the containers themselves, and none left behind.
  EXPECT_EQ(screen.find("\rgame.img@"), std::string::npos) << screen;
  EXPECT_EQ(after_last_line(screen, "game.img: "), "\r\x1b[K") << screen;
  EXPECT_TRUE(exists("game.img.extracted/index.json"));
}

TEST_F(NewcomerTest, SeveralFilesAtOnceShowOneLineForTheRun) {
  std::vector<std::string> args = {"-j", "4", "-d", "-f"};
  constexpr int FILES = 12;
  for (int i = 0; i < FILES; ++i) {
    const std::string name = "f" + std::to_string(i) + ".1172";
    put(name, make_container(random_bytes(1 << 18, static_cast<unsigned>(i) + 40), 0x72));
    args.push_back(name);
  }
  // Each read 30 ms late: a second a FILE, four at once.
  const SlowCalls slow("read:*:slow");
  TerminalSession session(args, dir.path());
  ASSERT_EQ(session.wait_exit(), 0) << session.screen();
  const std::string& screen = session.screen();
  EXPECT_NE(screen.find("\rfiles: "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" of 12 done, "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" of 3.0 MiB, "), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\rf1"), std::string::npos) << screen;
  EXPECT_EQ(after_last_line(screen, "files: "), "\r\x1b[K") << screen;
}

TEST_F(NewcomerTest, ARebuildNamesEachStepOnItsLine) {
  // An image of 12 containers of 1 MiB each, one file edited: the checks
  // read it in pieces, each 30 ms late.
  Bytes image;
  for (int i = 0; i < 12; ++i) {
    const Bytes container =
        make_container(random_bytes(1 << 20, 60 + static_cast<unsigned>(i)), 0x72);
    image.insert(image.end(), container.begin(), container.end());
    image.resize(image.size() + 4096, 0);
  }
  put("game.img", image);
  ASSERT_EQ(run({"-x", "game.img"}).exit_status, 0);
  Bytes edited = file("game.img.extracted/0x00000000.1172.bin");
  edited.resize(edited.size() / 2);  // packs smaller: fits at level 9
  put("game.img.extracted/0x00000000.1172.bin", edited);
  const SlowCalls slow("pread:*:slow");
  TerminalSession session({"--rebuild", "-o", "new.img", "game.img.extracted"}, dir.path());
  ASSERT_EQ(session.wait_exit(), 0) << session.screen();
  const std::string& screen = session.screen();
  EXPECT_NE(screen.find("\rgame.img.extracted: checking the image, "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\rgame.img.extracted: checking, "), std::string::npos) << screen;
  EXPECT_EQ(after_last_line(screen, "game.img.extracted: "), "\r\x1b[K") << screen;
  EXPECT_TRUE(exists("new.img"));
}

TEST_F(NewcomerTest, TimeAtTheMenuIsNotCountedAsWork) {
  // Packing this takes well under a second; the menu waits longer. A clock
  // that counted the menu drew a line at once, with a rate of nothing.
  put("level.raw", text_like_bytes(4 << 20));
  TerminalSession session({"level.raw"}, dir.path());
  ASSERT_TRUE(session.wait_for("press [spacebar] to quit")) << session.screen();
  EXPECT_TRUE(session.still_running_after(1500));
  const std::size_t menu_end = session.screen().size();
  session.send("2");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(session.screen().find("\rlevel.raw: ", menu_end), std::string::npos)
      << session.screen();
  EXPECT_TRUE(exists("level.1172"));
}

TEST_F(NewcomerTest, ALongNameIsShortenedSoThatTheFiguresFitTheTerminal) {
  const std::string name = std::string(120, 'n') + ".1172";
  const Bytes container = make_container(random_bytes(400000, 12), 0x72);
  const std::string fifo = dir.file(name);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = slow_writer(fifo, container, 1800);
  TerminalSession session({"-t", name}, dir.path());  // 80 columns: the terminal says none
  EXPECT_EQ(session.wait_exit(), 0) << session.screen();
  writer.join();
  const std::vector<std::string> lines = drawn_lines(session.screen());
  ASSERT_FALSE(lines.empty()) << session.screen();
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.find("nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"), std::string::npos) << line;
    EXPECT_NE(line.find("...nnnn"), std::string::npos) << line;
    EXPECT_NE(line.find(".1172: "), std::string::npos) << line;
    EXPECT_NE(line.find(" read, "), std::string::npos) << line;
    EXPECT_NE(line.find("/s"), std::string::npos) << line;
  }
}

TEST_F(NewcomerTest, CtrlCErasesTheLineBeforeTheRunEnds) {
  std::signal(SIGPIPE, SIG_IGN);  // the writer meets a reader that is gone
  const Bytes container = make_container(random_bytes(400000, 13), 0x72);
  const std::string fifo = dir.file("slow.1172");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = slow_writer(fifo, container, 6000);
  TerminalSession session({"-t", "slow.1172"}, dir.path());
  ASSERT_TRUE(session.wait_for("\rslow.1172: ")) << session.screen();
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), 130);
  writer.join();
  const std::string rest = after_last_line(session.screen(), "slow.1172: ");
  // The terminal may echo the key; the line is erased either way.
  EXPECT_NE(rest.find("\r\x1b[K"), std::string::npos) << session.screen();
}

// ---- Lines of their own --------------------------------------------------------

TEST_F(NewcomerTest, AMessageAfterTheStatisticsLineStartsOnALineOfItsOwn) {
  put("t.raw", text_like_bytes(3000));
  put("t.1172", bytes_of("the user's earlier file"));
  const RunResult piped = run({"t.raw"}, "2");
  EXPECT_EQ(piped.exit_status, 0) << piped.err;
  // Through its own pipe standard error gets no extra line end.
  EXPECT_EQ(piped.err, "Tavrelo: t.1172: the earlier file is kept as t.1172~\n");

  put("t.1172", bytes_of("the user's earlier file"));
  std::remove(dir.file("t.1172~").c_str());
  // Standard output and error into one file, as "2>&1" makes it.
  const std::string shared = "exec \"$0\" t.raw >both 2>&1";
  int status = 0;
  const pid_t second = fork();
  if (second == 0) {
    if (chdir(dir.path().c_str()) != 0) {
      _exit(127);
    }
    int keys[2];
    if (pipe(keys) != 0 || write(keys[1], "2", 1) != 1) {
      _exit(127);
    }
    close(keys[1]);
    dup2(keys[0], STDIN_FILENO);
    execl("/bin/sh", "sh", "-c", shared.c_str(), TAVRELO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  waitpid(second, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string both = [&] {
    const Bytes bytes = read_file(dir.file("both"));
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_NE(both.find(" compression\nTavrelo: t.1172: the earlier file is kept as t.1172~\n"),
            std::string::npos)
      << both;
}

// ---- The 1173 length field -----------------------------------------------------

TEST_F(NewcomerTest, The1173LengthFieldIsHeldToTheData) {
  const Bytes data = text_like_bytes(20000);
  put("bad.1173", container_1173_saying(data, 12345));
  put("good.1173", container_1173_saying(data, 20000));
  const std::string says = "the length field says 12345, the data is 20000 bytes";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"-t", "bad.1173"}, 1, "Tavrelo: bad.1173: " + says + "\n"},
      {{"-t", "good.1173"}, 0, ""},
      {{"-t", "good.1173", "bad.1173"}, 1, "Tavrelo: bad.1173: " + says + "\n"},
      {{"-d", "-f", "bad.1173"}, 0, "Tavrelo: bad.1173: warning: " + says + "\n"},
      {{"-d", "-f", "-q", "bad.1173"}, 0, ""},
      {{"-d", "-f", "good.1173"}, 0, ""},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exit_status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err) << ::testing::PrintToString(c.args);
  }
  // The data is written as it decoded, whatever the field says.
  EXPECT_EQ(read_file(dir.file("bad.bin")), data);
  // The dialogue says it too.
  std::remove(dir.file("bad.bin").c_str());
  const RunResult dialogue = run({"bad.1173"});
  EXPECT_EQ(dialogue.exit_status, 0);
  EXPECT_EQ(dialogue.err, "Tavrelo: bad.1173: warning: " + says + "\n");
  EXPECT_EQ(read_file(dir.file("bad.bin")), data);
  // A listing keeps its note and does not fail.
  const RunResult list = run({"-l", "bad.1173"});
  EXPECT_EQ(list.exit_status, 0);
  EXPECT_NE(list.out.find("(length field 12345, not 20000)"), std::string::npos) << list.out;
}

// ---- A container followed by much more -----------------------------------------

Bytes joined(Bytes first, const Bytes& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST_F(NewcomerTest, AContainerFollowedByMuchMoreIsToldOfButNotItsPadding) {
  const Bytes data = text_like_bytes(30000);
  const Bytes container = make_container(data, 0x72);
  const Bytes stream = zlib_compress(data);
  const std::string taken = std::to_string(container.size());
  Bytes zeros_then_one(65536, 0x00);
  zeros_then_one.back() = 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
    std::string said;  // after "NAME: warning: "; empty: nothing
  };
  const Case cases[] = {
      {"game.rom", joined(container, random_bytes(65536, 3)),
       "the container's " + taken + " bytes are followed by 65536 more"},
      {"over.rom", joined(container, random_bytes(4097, 4)),
       "the container's " + taken + " bytes are followed by 4097 more"},
      {"zeros-then-one.rom", joined(container, zeros_then_one),
       "the container's " + taken + " bytes are followed by 65536 more"},
      {"stream.rom", joined(stream, Bytes(5000, 0xFF)), ""},
      {"stream-more.rom", joined(stream, random_bytes(5000, 5)),
       "the zlib stream's " + std::to_string(stream.size()) + " bytes are followed by 5000 more"},
      {"l3.rom", joined(make_container(data, 0x73), random_bytes(8000, 6)),
       "the container's " + std::to_string(container.size() + 3) +
           " bytes are followed by 8000 more"},
      // Padding, a check value, and a little more stay silent.
      {"zeros.rom", joined(container, Bytes(1 << 20, 0x00)), ""},
      {"ones.rom", joined(container, Bytes(8192, 0xFF)), ""},
      {"check.rom", joined(container, adler32_bytes(data)), ""},
      {"near.rom", joined(container, random_bytes(4096, 7)), ""},
      {"whole.1172", container, ""},
  };
  const std::string hint = " (an image? tavrelo -s lists what it holds)";
  for (const Case& c : cases) {
    put(c.name, c.bytes);
    const std::string warning =
        c.said.empty() ? ""
                       : "Tavrelo: " + std::string(c.name) + ": warning: " + c.said + hint + "\n";
    const RunResult unpacked = run({"-d", "-c", c.name});
    EXPECT_EQ(unpacked.exit_status, 0) << c.name;
    EXPECT_EQ(unpacked.err, warning) << c.name;
    EXPECT_EQ(unpacked.out, std::string(data.begin(), data.end())) << c.name;
    const RunResult tested = run({"-t", "-v", c.name});
    EXPECT_EQ(tested.exit_status, 0) << c.name;
    EXPECT_EQ(tested.err, warning + c.name + ": OK\n") << c.name;
    EXPECT_EQ(run({"-t", "-q", c.name}).err, "") << c.name;
    const RunResult listed = run({"-l", c.name});
    EXPECT_EQ(listed.exit_status, 0) << c.name;
    EXPECT_EQ(listed.err, "") << c.name;
    const bool noted =
        listed.out.find("; an image? tavrelo -s lists what it holds)") != std::string::npos;
    EXPECT_EQ(noted, !c.said.empty()) << listed.out;
    if (!c.said.empty()) {
      EXPECT_NE(listed.out.find(c.said), std::string::npos) << listed.out;
    }
    // Standard input is never read past its container.
    const RunResult piped = run({"-t", "-v"}, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(piped.err, "-: OK\n") << c.name;
  }
  // A 1173's note keeps its length field's word.
  EXPECT_NE(run({"-l", "l3.rom"}).out.find("  (length field ok; the container's "),
            std::string::npos);
  // The dialogue unpacks and warns alike.
  const RunResult dialogue = run({"game.rom"});
  EXPECT_EQ(dialogue.exit_status, 0);
  EXPECT_EQ(dialogue.err, "Tavrelo: game.rom: warning: the container's " + taken +
                              " bytes are followed by 65536 more" + hint + "\n");
  EXPECT_EQ(file("game.bin"), data);
}

// ---- Names on one line ---------------------------------------------------------

TEST_F(NewcomerTest, ControlBytesInANameAreShownAsEscapes) {
  const std::string odd =
      "a\nb\tc\x1b"
      "d\\e.1172";
  const std::string shown = "a\\nb\\tc\\x1bd\\e.1172";
  put(odd, make_container(bytes_of("data"), 0x72));
  put("two\rlines.raw", bytes_of("not a container"));
  const RunResult tested = run({"-t", "-v", odd, "two\rlines.raw"});
  EXPECT_EQ(tested.exit_status, 1);
  EXPECT_EQ(tested.err, shown + ": OK\n" +
                            "Tavrelo: two\\rlines.raw: not a 1172 or 1173 container or a zlib "
                            "stream\n");
  const RunResult listed = run({"-l", odd});
  EXPECT_NE(listed.out.find("  " + shown + "\n"), std::string::npos) << listed.out;
  const RunResult unpacked = run({"-d", "-v", "-o", "out\x7f.bin", odd});
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  const std::size_t stored = make_container(bytes_of("data"), 0x72).size();
  EXPECT_EQ(unpacked.err, shown + " -> out\\x7f.bin: " + std::to_string(stored) + " -> 4 (" +
                              std::to_string(stored * 100 / 4) + "%)\n");
  // The names on disk are untouched.
  EXPECT_EQ(read_file(dir.file("out\x7f.bin")), bytes_of("data"));
}

}  // namespace
