// The tool on a pseudo-terminal: keys without Enter, escape sequences taken
// whole, the screen cleared before the menu, Ctrl-C, and the terminal's
// settings afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "e2e_fixture.h"
#include "test_support.h"

namespace {

const char* const CLEAR = "\x1b[H\x1b[2J\x1b[3J";
class TerminalTest : public EndToEndTest {};

TEST_F(TerminalTest, SeveralFilesOnAScreenSayWhoseMenuAndWhatFailed) {
  // The menu's clearing takes the earlier lines with it: the menu names its
  // file, and before the closing line the failures are named again.
  Bytes cut = make_container(random_bytes(40000, 3), 0x72);
  cut.resize(cut.size() / 2);
  write_file(dir.file("bad.1172"), cut);
  write_file(dir.file("level.raw"), text_like_bytes(3000));
  TerminalSession session({"bad.1172", "level.raw"}, dir.path());
  ASSERT_TRUE(session.wait_for("press [spacebar] to quit")) << session.screen();
  const std::string menu_screen = session.screen().substr(session.screen().rfind("\x1b[3J"));
  EXPECT_NE(menu_screen.find("Tavrelo: level.raw: plain data (file 2 of 2)\r\nTarget Game:"),
            std::string::npos)
      << menu_screen;
  // A key typed ahead, while the conversion runs, is not taken for the pause.
  session.send("2x");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  EXPECT_TRUE(session.still_running_after(300)) << "a key typed ahead ended the pause";
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 1);
  const std::string end = session.screen().substr(session.screen().rfind("\x1b[3J"));
  // The statistics line is whole, and a message after it starts on a line
  // of its own; what was written is said on the screen.
  EXPECT_NE(end.find(" compression\r\nTavrelo: level.raw -> level.1172\r\n"
                     "\r\nTavrelo: 1 of 2 files failed: bad.1172\r\n"),
            std::string::npos)
      << end;
  EXPECT_TRUE(file_exists(dir.file("level.1172")));
}

TEST_F(TerminalTest, PauseTakesOneKeyWithoutEnter) {
  write_file(dir.file("game.1172"), make_container(bytes_of("data"), 0x72));
  TerminalSession session({"game.1172"}, dir.path());
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("game.bin")), bytes_of("data"));
  EXPECT_EQ(session.local_modes(), session.initial_modes());
  EXPECT_EQ(session.local_modes() & (ICANON | ECHO), static_cast<unsigned long>(ICANON | ECHO));
}

TEST_F(TerminalTest, ScreenIsClearedAfterThePromptAndBeforeTheMenu) {
  write_file(dir.file("level.raw"), bytes_of("plain"));
  TerminalSession session({"missing"}, dir.path());
  ASSERT_TRUE(session.wait_for("Your binary please? "));
  session.send("level.raw\r");
  ASSERT_TRUE(session.wait_for("press [spacebar] to quit")) << session.screen();
  const std::string& screen = session.screen();
  const std::size_t prompt = screen.find("Your binary please? ");
  const std::size_t clear = screen.find(CLEAR);
  const std::size_t menu = screen.find("Target Game:");
  ASSERT_NE(clear, std::string::npos) << screen;
  EXPECT_LT(prompt, clear);
  EXPECT_LT(clear, menu);
  session.send(" ");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST_F(TerminalTest, EscapeSequencesSelectNothing) {
  write_file(dir.file("level.raw"), bytes_of("plain"));
  TerminalSession session({"level.raw"}, dir.path());
  ASSERT_TRUE(session.wait_for("press [spacebar] to quit"));
  // Insert ends in '2' and Delete in '3': taken whole, neither packs.
  const char* const keys[] = {"\x1b[2~", "\x1b[3~", "\x1b[A", "\x1bOP", "\x1b"};
  int shown = 1;
  for (const char* key : keys) {
    session.send(key);
    ++shown;
    ASSERT_TRUE(session.wait_for("press [spacebar] to quit", shown)) << session.screen();
  }
  session.send(" ");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
  EXPECT_EQ(session.local_modes(), session.initial_modes());
}

TEST_F(TerminalTest, CtrlCEndsTheRunAndRestoresTheTerminal) {
  // At the menu: nothing is left behind.
  write_file(dir.file("level.raw"), bytes_of("plain"));
  {
    TerminalSession session({"level.raw"}, dir.path());
    ASSERT_TRUE(session.wait_for("press [spacebar] to quit"));
    session.send("\x03");
    EXPECT_EQ(session.wait_exit(), 130);
    EXPECT_EQ(session.local_modes(), session.initial_modes());
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});
  }
  // At the pause the work is done: the finished output stays, and the run
  // ends with its own status.
  write_file(dir.file("game.1173"), make_container(bytes_of("kept"), 0x73));
  write_file(dir.file("bad.1172"), {0x11, 0x72, 0xFF, 0xFF});
  struct Case {
    const char* input;
    int status;
  };
  for (const Case& c : {Case{"game.1173", 0}, Case{"bad.1172", 1}}) {
    TerminalSession session({c.input}, dir.path());
    ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << c.input;
    session.send("\x03");
    EXPECT_EQ(session.wait_exit(), c.status) << c.input;
    EXPECT_EQ(session.local_modes(), session.initial_modes()) << c.input;
  }
  EXPECT_EQ(read_file(dir.file("game.bin")), bytes_of("kept"));
}

TEST_F(TerminalTest, CtrlCWhileWritingIntoAFifoLeavesTheFifo) {
  write_file(dir.file("game.1172"), make_container(random_bytes(1 << 20, 12), 0x72));
  ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);  // leads to the output prompt
  // A pipe nobody drains: the tool blocks in the middle of writing its output.
  const std::string fifo = dir.file("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int probe = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(probe, 0);

  TerminalSession session({"game.1172"}, dir.path());
  ASSERT_TRUE(session.wait_for("output file? "));
  session.send("out.fifo\r");
  int queued = 0;
  for (int tries = 0; tries < 1000 && queued < 65536; ++tries) {
    usleep(10000);
    ioctl(probe, FIONREAD, &queued);
  }
  ASSERT_GE(queued, 65536) << "the tool never filled its output";
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(), 130);
  // Only a regular file that the run made is ever removed.
  struct stat status;
  ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin", "out.fifo"}));
  EXPECT_EQ(session.local_modes(), session.initial_modes());
  close(probe);
}

}  // namespace
