// The tool where its console is unusual: a job stopped with Ctrl-Z and
// continued, and a terminal without screen controls.
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string MENU_END = "press [spacebar] to quit";
const std::string PAUSE_TEXT = "Press any key to continue . . . ";

// ---- Ctrl-Z and fg ---------------------------------------------------------

class StoppedJobTest : public ::testing::Test {
 protected:
  static TerminalOptions job_control() {
    TerminalOptions options;
    options.job_control = true;
    return options;
  }

  // Waits until the tool has the terminal in its key mode again.
  static bool key_mode_set(const TerminalSession& session) {
    for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
      if ((session.local_modes() & (ICANON | ECHO)) == 0) {
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  // Ctrl-Z while a key is awaited: the job stops with the terminal as the
  // shell had it; fg gives it back the key mode.
  static void stop_and_continue(TerminalSession& session) {
    ASSERT_TRUE(key_mode_set(session));
    session.send("\x1a");
    ASSERT_EQ(session.stopped(), SIGTSTP);
    EXPECT_EQ(session.local_modes(), session.initial_modes());
    session.foreground();
    ASSERT_TRUE(key_mode_set(session)) << "fg did not set the key mode again";
  }

  ScratchDir dir;
};

TEST_F(StoppedJobTest, AfterFgTheMenuTakesOneKeyWithoutEcho) {
  const Bytes plain = text_like_bytes(5000);
  write_file(dir.file("level.raw"), plain);
  TerminalSession session({"level.raw"}, dir.path(), job_control());
  ASSERT_TRUE(session.wait_for(MENU_END)) << session.screen();
  stop_and_continue(session);
  session.send("2");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  // The statistics line follows the menu at once: the key was not echoed.
  EXPECT_NE(session.screen().find(MENU_END + "\r\n\r\n1388 byte file compressed to "),
            std::string::npos)
      << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("level.1172")), make_container(plain, 0x72));
  EXPECT_EQ(session.local_modes(), session.initial_modes());
}

TEST_F(StoppedJobTest, AfterFgThePauseTakesOneKey) {
  write_file(dir.file("game.1173"), make_container(bytes_of("paused"), 0x73));
  TerminalSession session({"game.1173"}, dir.path(), job_control());
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  stop_and_continue(session);
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("game.bin")), bytes_of("paused"));
  EXPECT_EQ(session.local_modes(), session.initial_modes());
}

TEST_F(StoppedJobTest, ContinuedInTheBackgroundItLeavesTheTerminalAlone) {
  const Bytes plain = text_like_bytes(3000);
  write_file(dir.file("level.raw"), plain);
  TerminalSession session({"level.raw"}, dir.path(), job_control());
  ASSERT_TRUE(session.wait_for(MENU_END)) << session.screen();
  ASSERT_TRUE(key_mode_set(session));
  session.send("\x1a");
  ASSERT_EQ(session.stopped(), SIGTSTP);
  session.background();
  // Changing the terminal from the background would stop it with SIGTTOU;
  // it only waits for its key, which stops it with SIGTTIN.
  EXPECT_EQ(session.stopped(), SIGTTIN);
  EXPECT_EQ(session.local_modes(), session.initial_modes());
  session.foreground();
  ASSERT_TRUE(key_mode_set(session));
  session.send("3");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("level.1173")), make_container(plain, 0x73));
  EXPECT_EQ(session.local_modes(), session.initial_modes());
}

// ---- Clearing --------------------------------------------------------------

TEST(Clearing, OnlyATerminalWithScreenControlsGetsTheSequence) {
  struct Case {
    const char* term;  // "" for none at all
    bool cleared;
  };
  const Case cases[] = {{"xterm", true}, {"dumb", false}, {"", false}};
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir.file("level.raw"), bytes_of("plain"));
    TerminalOptions options;
    options.term = c.term;
    TerminalSession session({"level.raw"}, dir.path(), options);
    ASSERT_TRUE(session.wait_for(MENU_END)) << c.term;
    session.send("x");  // not a choice: cleared (or not) and shown again
    ASSERT_TRUE(session.wait_for(MENU_END, 2)) << c.term;
    session.send(" ");
    EXPECT_EQ(session.wait_exit(), 0) << c.term;
    const std::string& screen = session.screen();
    if (c.cleared) {
      EXPECT_NE(screen.find("\x1b[H\x1b[2J"), std::string::npos) << c.term;
    } else {
      EXPECT_EQ(screen.find('\x1b'), std::string::npos) << c.term << ": " << screen;
    }
  }
}

}  // namespace
