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
