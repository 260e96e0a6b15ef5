// The tool where its console is unusual: a job stopped with Ctrl-Z and
// continued, a terminal without screen controls, standard streams that are
// closed or failing, and data too long for the 1173 length field.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_support.h"

namespace {

const std::string MENU_END = "press [spacebar] to quit";

// ---- Ctrl-Z and fg ---------------------------------------------------------

class StoppedJobTest : public EndToEndTest {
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

TEST_F(StoppedJobTest, AfterFgThePauseTakesOneKeyAndKeepsSettingsChangedMeanwhile) {
  write_file(dir.file("game.1173"), make_container(bytes_of("paused"), 0x73));
  TerminalSession session({"game.1173"}, dir.path(), job_control());
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  ASSERT_TRUE(key_mode_set(session));
  session.send("\x1a");
  ASSERT_EQ(session.stopped(), SIGTSTP);
  // While the job is stopped the user changes a setting (stty -echok); the
  // run must put back that setting at its end, not the one from before.
  const unsigned long changed = session.initial_modes() & ~static_cast<unsigned long>(ECHOK);
  ASSERT_NE(changed, session.initial_modes());
  session.set_local_modes(changed);
  session.foreground();
  ASSERT_TRUE(key_mode_set(session));
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_EQ(read_file(dir.file("game.bin")), bytes_of("paused"));
  EXPECT_EQ(session.local_modes(), changed);
}

TEST_F(StoppedJobTest, AfterFgWhatAskedForTheKeyIsShownAgain) {
  const std::string clear = "\x1b[H\x1b[2J\x1b[3J";
  struct Case {
    const char* input;
    const std::string* request;  // what asks for the key there
    const char* key;
    bool cleared;  // the screen is cleared before it is shown again
  };
  const Case cases[] = {
      {"level.raw", &MENU_END, "2", true},
      {"game.1172", &PAUSE_TEXT, "k", false},
  };
  for (const auto& c : cases) {
    ScratchDir work;
    write_file(work.file("level.raw"), text_like_bytes(2000));
    write_file(work.file("game.1172"), make_container(bytes_of("data"), 0x72));
    TerminalSession session({c.input}, work.path(), job_control());
    ASSERT_TRUE(session.wait_for(*c.request)) << session.screen();
    stop_and_continue(session);
    ASSERT_TRUE(session.wait_for(*c.request, 2)) << c.input << ": " << session.screen();
    const std::string& screen = session.screen();
    const std::size_t again = screen.rfind(*c.request);
    const std::size_t first = screen.find(*c.request);
    const std::size_t cleared = screen.find(clear, first);
    if (c.cleared) {
      EXPECT_LT(cleared, again) << screen;
      EXPECT_NE(screen.find("Target Game:", cleared), std::string::npos) << screen;
    } else {
      EXPECT_EQ(cleared, std::string::npos) << screen;
    }
    // Stopped and continued a second time, it is shown a third time.
    stop_and_continue(session);
    ASSERT_TRUE(session.wait_for(*c.request, 3)) << c.input << ": " << session.screen();
    session.send(c.key);
    if (c.cleared) {
      ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
      session.send("k");
    }
    EXPECT_EQ(session.wait_exit(), 0) << c.input;
    EXPECT_EQ(session.local_modes(), session.initial_modes()) << c.input;
  }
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

// ---- Standard streams ------------------------------------------------------

// Where a child run's standard streams lead: a file, or nowhere (closed).
struct Streams {
  std::string in;   ///< file read as standard input; "" for closed
  std::string out;  ///< file written as standard output; "" for closed
  std::string err;  ///< file written as standard error; "" for closed
};

// Runs the tool with its standard streams as @p streams say; the exit
// status, or 128 + signal.
int run_with_streams(const std::vector<std::string>& args, const std::string& cwd,
                     const Streams& streams, unsigned long long file_size_limit = 0) {
  const pid_t child = fork();
  if (child == 0) {
    const std::string* paths[] = {&streams.in, &streams.out, &streams.err};
    // Opened above the standard numbers first, so that none lands on a
    // number that is meant to stay closed.
    int opened[3] = {-1, -1, -1};
    for (int fd = 0; fd < 3; ++fd) {
      if (!paths[fd]->empty()) {
        const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
        const int file = open(paths[fd]->c_str(), flags, 0644);
        opened[fd] = file < 0 ? -1 : fcntl(file, F_DUPFD, 10);
      }
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (opened[fd] >= 0) {
        dup2(opened[fd], fd);
      } else {
        close(fd);
      }
    }
    if (file_size_limit != 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit = {file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    exec_tool(args, cwd);  // closes the copies above the standard numbers
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(StandardStreams, AClosedOneIsNeverTakenByAFile) {
  const Bytes plain = random_bytes(20000, 3);
  // Large enough that reading it does not take it all into one buffer, and
  // full of line ends that could pass for a typed line.
  const Bytes self = make_container(random_bytes(100000, 4), 0x72);
  // A zlib stream under a header the dialogue does not know, cut short: key
  // 0 decodes a part of it, then fails.
  const Bytes cut_original = text_like_bytes(60000);
  Bytes cut = zlib_compress(cut_original, 6);
  cut.resize(cut.size() / 2);
  struct Case {
    int closed;  // the descriptor the tool starts without
    const char* input;
    Bytes contents;
    const char* keys;  // standard input, where it is open
    int status;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      // x.bin would be unpacked over itself: the output prompt reads
      // standard input, which must not be the input file.
      {STDIN_FILENO, "x.bin", self, "", 1, {"x.bin"}},
      // The statistics line must not land in the container.
      {STDOUT_FILENO, "level.raw", plain, "2", 0, {"level.1172", "level.raw"}},
      // Key 0 on a stream cut short: the failure's message must not land
      // in the salvaged output.
      {STDERR_FILENO, "notes.txt", cut, "0", 1, {"notes.bin", "notes.txt"}},
  };
  for (const auto& c : cases) {
    ScratchDir work;
    ScratchDir streams_dir;
    write_file(work.file(c.input), c.contents);
    const std::string keys = streams_dir.file("keys");
    write_file(keys, bytes_of(c.keys));
    Streams streams = {keys, streams_dir.file("out"), streams_dir.file("err")};
    std::string* closed[] = {&streams.in, &streams.out, &streams.err};
    closed[c.closed]->clear();
    const int status = run_with_streams({c.input}, work.path(), streams);
    EXPECT_EQ(status, c.status) << c.closed;
    EXPECT_EQ(list_dir(work.path()), c.files) << c.closed;
    EXPECT_EQ(read_file(work.file(c.input)), c.contents) << c.closed;
    switch (c.closed) {
      case STDIN_FILENO:
        EXPECT_EQ(text_of(streams.out), OUTPUT_PROMPT);
        EXPECT_EQ(text_of(streams.err),
                  "\nTavrelo: end of input while waiting for the name of the output file; "
                  "nothing done\n");
        break;
      case STDOUT_FILENO:
        EXPECT_EQ(read_file(work.file("level.1172")), make_container(plain, 0x72));
        EXPECT_EQ(text_of(streams.err), "");
        break;
      default:
        const Bytes salvaged = read_file(work.file("notes.bin"));
        EXPECT_GT(salvaged.size(), 0u);
        EXPECT_LT(salvaged.size(), cut_original.size());
        EXPECT_TRUE(std::equal(salvaged.begin(), salvaged.end(), cut_original.begin()));
        EXPECT_EQ(text_of(streams.out), MENU + CLOSING_AND_PAUSE);
        break;
    }
  }
}

TEST(StandardStreams, PackingFailureIsOneLineWhenStandardOutputFailsToo) {
  ScratchDir work;
  ScratchDir streams_dir;
  const Bytes plain = random_bytes(200000, 8);  // does not shrink
  write_file(work.file("level.raw"), plain);
  const std::string keys = streams_dir.file("keys");
  write_file(keys, bytes_of("3"));
  const Streams streams = {keys, "/dev/full", streams_dir.file("err")};
  // The staged copy fits; the container does not.
  const int status = run_with_streams({"level.raw"}, work.path(), streams, 200040);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text_of(streams.err), "Tavrelo: level.1173: error writing output: File too large\n");
  EXPECT_EQ(list_dir(work.path()), std::vector<std::string>{"level.raw"});
}

TEST(StandardStreams, OptionModeFailingStandardOutputIsOneLine) {
  ScratchDir work;
  ScratchDir streams_dir;
  const Bytes plain = random_bytes(100000, 9);
  write_file(work.file("level.raw"), plain);
  write_file(work.file("game.1172"), make_container(plain, 0x72));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-d", "-o", "-", "game.1172"},
       "Tavrelo: -: error writing output: No space left on device\n"},
      {{"-3", "-o", "-", "level.raw"},
       "Tavrelo: -: error writing output: No space left on device\n"},
      {{"-l", "game.1172"}, "Tavrelo: error writing standard output: No space left on device\n"},
  };
  for (const auto& c : cases) {
    const Streams streams = {"", "/dev/full", streams_dir.file("err")};
    EXPECT_EQ(run_with_streams(c.args, work.path(), streams), 1) << c.message;
    EXPECT_EQ(text_of(streams.err), c.message);
  }
  EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"game.1172", "level.raw"}));
}

// ---- Long data -------------------------------------------------------------

TEST(LongData, SixteenMebibytesInto1173WarnAndStillSucceed) {
  ScratchDir dir;
  const Bytes zeros(std::size_t{1} << 24, 0);
  write_file(dir.file("big.raw"), zeros);
  const RunResult packed = run_tool({"big.raw"}, "3", dir.path());
  EXPECT_EQ(packed.exit_status, 0);
  EXPECT_EQ(packed.err,
            "Tavrelo: big.1173: warning: the data is 16 MiB or more; the header's length field "
            "keeps only its low 24 bits\n");
  const Bytes container = read_file(dir.file("big.1173"));
  EXPECT_EQ(container, make_container(zeros, 0x73));
  EXPECT_EQ(Bytes(container.begin() + 2, container.begin() + 5), (Bytes{0, 0, 0}));

  // The length field is not needed to unpack it whole; a 1172 file has no
  // such field to warn about.
  ASSERT_EQ(std::rename(dir.file("big.1173").c_str(), dir.file("again.1173").c_str()), 0);
  const RunResult unpacked = run_tool({"again.1173"}, "", dir.path());
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  EXPECT_EQ(read_file(dir.file("again.bin")), zeros);
  const RunResult other = run_tool({"big.raw"}, "2", dir.path());
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_EQ(other.err, "");
}

}  // namespace
