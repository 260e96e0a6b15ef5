// The built tool and the files around its output: an existing file that a
// failed run must not cost, links, devices and FIFOs at the output name,
// files with several names, the temporary folder, and paths pasted at the
// input prompt, through pipes and on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>  // FIONREAD
#include <sys/stat.h>
#include <sys/sysmacros.h>  // makedev
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_support.h"

namespace {

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The writing end of the FIFO @p path, once the tool has opened it for
// reading; -1 if it does not within seconds.
int open_fifo_writer(const std::string& path) {
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      return fd;
    }
    usleep(10000);
  }
  return -1;
}

// Writes all of @p data into the FIFO @p fd and waits until the reader has
// taken every byte; false if it stops taking them for seconds.
bool feed_fifo(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, 10000) <= 0) {
      return false;
    }
    const ssize_t wrote = write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno != EAGAIN) {
      return false;
    }
    done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 5) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) {
      return true;
    }
    usleep(5000);
  }
  return false;
}

class OutputSafetyTest : public EndToEndTest {
 protected:
  using EndToEndTest::put;
  void put(const std::string& name, const Bytes& data, mode_t mode) const {
    put(name, data);
    ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0);
  }
  mode_t mode_of(const std::string& name) const { return status_of(dir.file(name)).st_mode; }
  // Device nodes can be made by root only, as in CI.
  static bool can_make_devices() { return geteuid() == 0; }
  void make_null_device(const std::string& name) const {
    ASSERT_EQ(mknod(dir.file(name).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  void expect_null_device(const std::string& name) const {
    const struct stat status = status_of(dir.file(name));
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << name << " is no longer a device node";
    EXPECT_EQ(status.st_rdev, makedev(1, 3)) << name;
  }
};

// ---- An existing output and a failed run -----------------------------------

TEST_F(OutputSafetyTest, FailedUnpackingLeavesAnExistingOutputAsItWas) {
  const Bytes data = text_like_bytes(100000);
  Bytes cut = make_container(data, 0x72);
  cut.resize(cut.size() / 2);
  const Bytes precious = bytes_of("the user's own work");
  struct Case {
    const char* input;
    Bytes contents;
    const char* keys;
    const char* output;
  };
  const Case cases[] = {
      {"level.raw", bytes_of("plain data, not a zlib stream"), "0", "level.bin"},
      {"cut.1172", cut, "", "cut.bin"},
  };
  for (const auto& c : cases) {
    put(c.input, c.contents);
    put(c.output, precious, 0640);
    const RunResult result = run({c.input}, c.keys);
    EXPECT_EQ(result.exit_status, 1) << c.input;
    EXPECT_EQ(result.err, std::string("Tavrelo: ") + c.input +
                              ": invalid or incomplete deflate data\nTavrelo: " + c.output +
                              ": left as it was\n");
    EXPECT_EQ(result.out, std::string(*c.keys != '\0' ? MENU : "") + CLOSING_AND_PAUSE);
    EXPECT_EQ(file(c.output), precious) << c.input;
    EXPECT_EQ(mode_of(c.output) & 07777, 0640u) << c.input;
    EXPECT_EQ(list_dir(dir.path()), sorted({c.input, c.output}));
    std::remove(dir.file(c.input).c_str());
    std::remove(dir.file(c.output).c_str());
  }
}

TEST_F(OutputSafetyTest, GoodRunReplacesAnExistingOutputKeepingItsPermissions) {
  const Bytes data = random_bytes(70000, 21);
  const Bytes plain = text_like_bytes(30000);
  struct Case {
    const char* input;
    Bytes contents;
    const char* keys;
    const char* output;
    Bytes expected;
  };
  const Case cases[] = {
      {"game.1173", make_container(data, 0x73), "", "game.bin", data},
      {"level.raw", plain, "2", "level.1172", make_container(plain, 0x72)},
      {"level.raw", plain, "3", "level.1173", make_container(plain, 0x73)},
  };
  for (const auto& c : cases) {
    put(c.input, c.contents);
    put(c.output, bytes_of("an older version"), 0604);  // not what the umask gives
    const RunResult result = run({c.input}, c.keys);
    EXPECT_EQ(result.exit_status, 0) << c.output << result.err;
    const std::string backup = std::string(c.output) + "~";
    EXPECT_EQ(result.err, std::string("Tavrelo: ") + c.output + ": the earlier file is kept as " +
                              backup + "\n");
    EXPECT_EQ(file(c.output), c.expected) << c.output;
    EXPECT_EQ(mode_of(c.output) & 07777, 0604u) << c.output;
    EXPECT_EQ(file(backup), bytes_of("an older version")) << c.output;
    EXPECT_EQ(mode_of(backup) & 07777, 0604u) << c.output;
    EXPECT_EQ(list_dir(dir.path()), sorted({c.input, c.output, backup}));
    std::remove(dir.file(c.input).c_str());
    std::remove(dir.file(c.output).c_str());
    std::remove(dir.file(backup).c_str());
  }
}

TEST_F(OutputSafetyTest, EarlierOutputThatDiffersIsKeptAside) {
  const Bytes data = random_bytes(70000, 41);
  const Bytes plain = text_like_bytes(30000);
  const Bytes edited = bytes_of("the user's edits");
  enum Kept { NO_BACKUP, BACKUP, BACKUP_FAILS, BACKUP_ALREADY_A_NAME };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* keys;
    const char* output;
    Bytes earlier;  // what stands at the output name before the run
    Bytes result;
    Kept kept;
  };
  const Case cases[] = {
      {"unpacking over edits", {"game.1173"}, "", "game.bin", edited, data, BACKUP},
      {"packing over an original",
       {"level.raw"},
       "2",
       "level.1172",
       make_container(data, 0x72),
       make_container(plain, 0x72),
       BACKUP},
      {"identical bytes", {"game.1173"}, "", "game.bin", data, data, NO_BACKUP},
      {"an empty earlier file", {"game.1173"}, "", "game.bin", {}, data, BACKUP},
      {"no room for the backup", {"game.1173"}, "", "game.bin", edited, edited, BACKUP_FAILS},
      // NAME~ is a second hard link of NAME: it holds the earlier file as
      // it stands, which the replace leaves it.
      {"a backup that is a second name already",
       {"game.1173"},
       "",
       "game.bin",
       edited,
       data,
       BACKUP_ALREADY_A_NAME},
      // The option mode replaces what -f names, as asked.
      {"option mode", {"-d", "-f", "game.1173"}, "", "game.bin", edited, data, NO_BACKUP},
  };
  for (const auto& c : cases) {
    ScratchDir work;
    write_file(work.file("game.1173"), make_container(data, 0x73));
    write_file(work.file("level.raw"), plain);
    write_file(work.file(c.output), c.earlier);
    ASSERT_EQ(chmod(work.file(c.output).c_str(), 0640), 0);
    const std::string backup = std::string(c.output) + "~";
    if (c.kept == BACKUP) {
      write_file(work.file(backup), bytes_of("an older backup, replaced"));
    }
    if (c.kept == BACKUP_ALREADY_A_NAME) {
      ASSERT_EQ(link(work.file(c.output).c_str(), work.file(backup).c_str()), 0);
    }
    if (c.kept == BACKUP_FAILS) {
      // A folder that holds something cannot be replaced by the copy.
      ASSERT_EQ(mkdir(work.file(backup).c_str(), 0755), 0);
      write_file(work.file(backup + "/inside"), bytes_of("x"));
    }
    const RunResult result = run_tool(c.args, c.keys, work.path());
    const std::string line = std::string("Tavrelo: ") + c.output + ": ";
    switch (c.kept) {
      case NO_BACKUP:
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        EXPECT_EQ(result.err, "") << c.what;
        EXPECT_FALSE(file_exists(work.file(backup))) << c.what;
        break;
      case BACKUP:
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        EXPECT_EQ(result.err, line + "the earlier file is kept as " + backup + "\n") << c.what;
        EXPECT_EQ(read_file(work.file(backup)), c.earlier) << c.what;
        EXPECT_EQ(status_of(work.file(backup)).st_mode & 07777, 0640u) << c.what;
        break;
      case BACKUP_ALREADY_A_NAME:
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        EXPECT_EQ(result.err, line + "the earlier file is kept as " + backup + "\n" + line +
                                  "had other hard links; they keep the earlier file\n")
            << c.what;
        EXPECT_EQ(read_file(work.file(backup)), c.earlier) << c.what;
        EXPECT_EQ(status_of(work.file(backup)).st_mode & 07777, 0640u) << c.what;
        EXPECT_EQ(list_dir(work.path()),
                  (std::vector<std::string>{"game.1173", "game.bin", "game.bin~", "level.raw"}))
            << c.what;
        break;
      case BACKUP_FAILS:
        EXPECT_EQ(result.exit_status, 1) << c.what;
        EXPECT_EQ(result.err,
                  line + "cannot keep the earlier file as " + backup + ": Is a directory\n")
            << c.what;
        EXPECT_EQ(result.out, CLOSING_AND_PAUSE) << c.what;
        EXPECT_EQ(read_file(work.file(backup + "/inside")), bytes_of("x")) << c.what;
        break;
    }
    EXPECT_EQ(read_file(work.file(c.output)), c.result) << c.what;
    EXPECT_EQ(status_of(work.file(c.output)).st_mode & 07777, 0640u) << c.what;
    // No temporary file is left over.
    for (const std::string& name : list_dir(work.path())) {
      EXPECT_EQ(name.find(".tavrelo"), std::string::npos) << c.what << ": " << name;
    }
  }
}

TEST_F(OutputSafetyTest, EarlierOutputOfAFailedRunNeedsNoBackup) {
  // The result never takes the name, so nothing needs keeping aside.
  const Bytes data = text_like_bytes(100000);
  Bytes cut = make_container(data, 0x72);
  cut.resize(cut.size() / 2);
  put("cut.1172", cut);
  put("cut.bin", bytes_of("edits"));
  const RunResult result = run({"cut.1172"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(file("cut.bin"), bytes_of("edits"));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"cut.1172", "cut.bin"}));
}

TEST_F(OutputSafetyTest, NewOutputGetsTheDefaultPermissions) {
  put("game.1172", make_container(bytes_of("data"), 0x72));
  put("level.raw", bytes_of("plain"));
  ASSERT_EQ(run({"game.1172"}).exit_status, 0);
  ASSERT_EQ(run({"level.raw"}, "2").exit_status, 0);
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* name : {"game.bin", "level.1172"}) {
    EXPECT_EQ(mode_of(name) & 07777, 0666u & ~mask) << name;
  }
}

// ---- Links -----------------------------------------------------------------

TEST_F(OutputSafetyTest, LinkAtTheOutputNameIsWrittenThroughInBothDirections) {
  const Bytes data = random_bytes(50000, 22);
  const Bytes plain = text_like_bytes(20000);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  struct Case {
    const char* input;
    Bytes contents;
    const char* keys;
    const char* output;
    std::vector<std::string> links;  // the output name first, each leading to the next
    const char* target;              // in sub/, where the last link leads
    Bytes expected;
  };
  const Case cases[] = {
      {"game.1172", make_container(data, 0x72), "", "game.bin", {"sub/real.bin"}, "real.bin", data},
      {"level.raw",
       plain,
       "2",
       "level.1172",
       {"sub/real.1172"},
       "real.1172",
       make_container(plain, 0x72)},
      // A relative link is read from the folder the link lies in.
      {"level.raw",
       plain,
       "3",
       "level.1173",
       {"hop", "sub/../sub/real.1173"},
       "real.1173",
       make_container(plain, 0x73)},
  };
  for (const auto& c : cases) {
    put(c.input, c.contents);
    put(std::string("sub/") + c.target, bytes_of("older"), 0600);
    std::string from = c.output;
    for (const auto& to : c.links) {
      ASSERT_EQ(symlink(to.c_str(), dir.file(from).c_str()), 0);
      from = to;
    }
    const RunResult result = run({c.input}, c.keys);
    EXPECT_EQ(result.exit_status, 0) << c.output << result.err;
    EXPECT_EQ(link_target(dir.file(c.output)), c.links.front()) << "the link was replaced";
    const std::string target = std::string("sub/") + c.target;
    EXPECT_EQ(file(target), c.expected) << c.output;
    EXPECT_EQ(mode_of(target) & 07777, 0600u) << c.output;
    EXPECT_EQ(list_dir(dir.file("sub")), std::vector<std::string>{c.target}) << c.output;
    std::remove(dir.file(c.output).c_str());
    std::remove(dir.file("hop").c_str());
    std::remove(dir.file(target).c_str());
  }
}

TEST_F(OutputSafetyTest, LinkToNothingGetsTheFileItNamesCreated) {
  put("game.1172", make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(symlink("new.bin", dir.file("game.bin").c_str()), 0);
  const RunResult result = run({"game.1172"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(link_target(dir.file("game.bin")), "new.bin");
  EXPECT_EQ(file("new.bin"), bytes_of("data"));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin", "new.bin"}));
}

TEST_F(OutputSafetyTest, FailedUnpackingThroughALinkLeavesItsFileAsItWas) {
  put("junk.1172", {0x11, 0x72, 0xFF, 0xFF, 0xFF});
  put("real.bin", bytes_of("kept"));
  ASSERT_EQ(symlink("real.bin", dir.file("junk.bin").c_str()), 0);
  const RunResult result = run({"junk.1172"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Tavrelo: junk.1172: invalid or incomplete deflate data\n"
            "Tavrelo: junk.bin: left as it was\n");
  EXPECT_EQ(file("real.bin"), bytes_of("kept"));
  EXPECT_EQ(link_target(dir.file("junk.bin")), "real.bin");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"junk.1172", "junk.bin", "real.bin"}));
}

TEST_F(OutputSafetyTest, FileWithSeveralNamesIsReplacedAtItsNameOnly) {
  // Writing through the shared file would leave every name of it half
  // written by a failure; replacing the name leaves the others as they were.
  const Bytes data = random_bytes(30000, 23);
  const Bytes plain = text_like_bytes(20000);
  put("game.1172", make_container(data, 0x72));
  put("level.raw", plain);
  struct Case {
    std::vector<std::string> args;
    const char* keys;
    const char* output;
    Bytes expected;
    bool dialogue;  // which keeps the earlier bytes as NAME~ besides
  };
  const Case cases[] = {
      {{"game.1172"}, "", "game.bin", data, true},
      {{"-d", "-f", "game.1172"}, "", "game.bin", data, false},
      {{"-2", "-f", "level.raw"}, "", "level.1172", make_container(plain, 0x72), false},
      {{"level.raw"}, "3", "level.1173", make_container(plain, 0x73), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + c.keys);
    put(c.output, bytes_of("the earlier file"), 0640);
    ASSERT_EQ(link(dir.file(c.output).c_str(), dir.file("other").c_str()), 0);
    const ino_t earlier = status_of(dir.file(c.output)).st_ino;
    const RunResult result = run(c.args, c.keys);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string output = c.output;
    const std::string backup = output + "~";
    EXPECT_EQ(result.err,
              (c.dialogue ? "Tavrelo: " + output + ": the earlier file is kept as " + backup + "\n"
                          : std::string()) +
                  "Tavrelo: " + output + ": had other hard links; they keep the earlier file\n");
    EXPECT_EQ(file(c.output), c.expected);
    EXPECT_NE(status_of(dir.file(c.output)).st_ino, earlier);
    EXPECT_EQ(status_of(dir.file(c.output)).st_nlink, 1u);
    EXPECT_EQ(mode_of(c.output) & 07777, 0640u);
    EXPECT_EQ(file("other"), bytes_of("the earlier file"));
    EXPECT_EQ(status_of(dir.file("other")).st_ino, earlier);
    if (c.dialogue) {
      EXPECT_EQ(file(backup), bytes_of("the earlier file"));
      EXPECT_EQ(list_dir(dir.path()), sorted({"game.1172", "level.raw", "other", output, backup}));
      std::remove(dir.file(backup).c_str());
    } else {
      EXPECT_EQ(list_dir(dir.path()), sorted({"game.1172", "level.raw", "other", output}));
    }
    std::remove(dir.file(c.output).c_str());
    std::remove(dir.file("other").c_str());
  }

  // A failure leaves the file, under both its names, as it was, and says so
  // without the line about the other names.
  Bytes cut = make_container(data, 0x72);
  cut.resize(cut.size() / 2);
  put("cut.1172", cut);
  put("cut.bin", bytes_of("the user's own work"));
  ASSERT_EQ(link(dir.file("cut.bin").c_str(), dir.file("other.bin").c_str()), 0);
  const RunResult failed = run({"cut.1172"});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err,
            "Tavrelo: cut.1172: invalid or incomplete deflate data\n"
            "Tavrelo: cut.bin: left as it was\n");
  EXPECT_EQ(file("cut.bin"), bytes_of("the user's own work"));
  EXPECT_EQ(file("other.bin"), bytes_of("the user's own work"));
  EXPECT_EQ(status_of(dir.file("cut.bin")).st_nlink, 2u);
}

TEST_F(OutputSafetyTest, FileInAFolderWithoutWriteAccessCannotBeReplacedSafely) {
  // No temporary file can be made beside it, and writing into it would
  // leave it half written on any failure: it is refused, and left alone.
  const Bytes data = random_bytes(20000, 27);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // reachable for a user without privileges
  const std::string why_not = why_not_unprivileged(dir.path());
  if (!why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  ASSERT_EQ(mkdir(dir.file("locked").c_str(), 0755), 0);
  write_file(dir.file("locked/game.1172"), make_container(data, 0x72));
  write_file(dir.file("locked/level.raw"), text_like_bytes(5000));
  for (const char* name : {"game.bin", "level.1172"}) {
    write_file(dir.file(std::string("locked/") + name), bytes_of("the user's own work"));
    ASSERT_EQ(chmod(dir.file(std::string("locked/") + name).c_str(), 0666), 0);
  }
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
  RunLimits unprivileged;
  unprivileged.unprivileged = true;
  struct Case {
    std::vector<std::string> args;
    const char* output;
  };
  const Case cases[] = {
      {{"-d", "-f", "locked/game.1172"}, "locked/game.bin"},
      {{"-2", "-f", "locked/level.raw"}, "locked/level.1172"},
  };
  for (const auto& c : cases) {
    const RunResult result = run_tool(c.args, "", dir.path(), unprivileged);
    EXPECT_EQ(result.exit_status, 1) << c.output;
    EXPECT_EQ(result.err, std::string("Tavrelo: ") + c.output +
                              ": cannot be replaced safely: Permission denied\n");
    EXPECT_EQ(file(c.output), bytes_of("the user's own work"));
  }
  // The dialogue asks for another output, as for any output it cannot open.
  ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
  const RunResult asked =
      run_tool({"locked/game.1172"}, "open/elsewhere.bin\n", dir.path(), unprivileged);
  EXPECT_EQ(asked.exit_status, 0) << asked.err;
  EXPECT_EQ(asked.out, OUTPUT_PROMPT + CLOSING_AND_PAUSE);
  EXPECT_EQ(file("locked/game.bin"), bytes_of("the user's own work"));
  EXPECT_EQ(file("open/elsewhere.bin"), data);
  EXPECT_EQ(list_dir(dir.file("locked")),
            (std::vector<std::string>{"game.1172", "game.bin", "level.1172", "level.raw"}));
  ASSERT_EQ(chmod(dir.file("locked").c_str(), 0755), 0);
}

TEST_F(OutputSafetyTest, OutputThatIsAStandardStreamOfTheTool) {
  // As the tool's standard input the file is being read: it is refused like
  // the input. As its standard output it is written in place at the end,
  // the stream and the name staying one file.
  const Bytes data = random_bytes(20000, 28);
  put("game.1172", make_container(data, 0x72));
  put("game.bin", bytes_of("read as the console"));
  const std::string tool = TAVRELO_BINARY;
  const std::string in_dir = "cd '" + dir.path() + "' && ";
  EXPECT_EQ(std::system((in_dir + "'" + tool + "' -d -f game.1172 < game.bin 2> err").c_str()),
            1 << 8);
  EXPECT_EQ(file("err"), bytes_of("Tavrelo: game.bin: is the input file\n"));
  EXPECT_EQ(file("game.bin"), bytes_of("read as the console"));

  const ino_t inode = status_of(dir.file("game.bin")).st_ino;
  EXPECT_EQ(std::system((in_dir + "'" + tool + "' -d -f game.1172 > game.bin 2> err").c_str()), 0);
  EXPECT_EQ(file("err"), Bytes{});
  EXPECT_EQ(file("game.bin"), data);
  EXPECT_EQ(status_of(dir.file("game.bin")).st_ino, inode);

  // A device that is standard input is no file being read: /dev/null takes
  // the output as it would from any other program.
  EXPECT_EQ(
      std::system((in_dir + "'" + tool + "' -d -o /dev/null game.1172 < /dev/null 2> err").c_str()),
      0);
  EXPECT_EQ(file("err"), Bytes{});
}

// ---- Files that are not regular --------------------------------------------

TEST_F(OutputSafetyTest, DeviceAtTheOutputNameIsWrittenAndStaysADevice) {
  if (!can_make_devices()) {
    GTEST_SKIP() << "making a device node needs root";
  }
  put("level.raw", text_like_bytes(5000));
  put("game.1172", make_container(random_bytes(40000, 24), 0x72));
  ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);  // leads to the output prompt
  struct Case {
    const char* device;
    const char* input;
    const char* keys;
  };
  const Case cases[] = {
      {"level.1172", "level.raw", "2"},         // derived
      {"null.dev", "game.1172", "null.dev\n"},  // typed at the output prompt
  };
  for (const auto& c : cases) {
    make_null_device(c.device);
    const RunResult result = run({c.input}, c.keys);
    EXPECT_EQ(result.exit_status, 0) << c.device << result.err;
    EXPECT_EQ(result.err, "") << c.device;
    expect_null_device(c.device);
    EXPECT_EQ(list_dir(dir.path()), sorted({"game.1172", "game.bin", c.device, "level.raw"}));
    std::remove(dir.file(c.device).c_str());
  }
}

TEST_F(OutputSafetyTest, StandardOutputNamedAsTheOutputIsWrittenThrough) {
  // /dev/stdout leads to the tool's own standard output, a pipe here: the
  // result goes down it, and the link is never replaced by a file.
  const std::string link_before = link_target("/dev/stdout");
  ASSERT_FALSE(link_before.empty());
  const Bytes plain = text_like_bytes(3000);
  const Bytes container = make_container(plain, 0x72);
  put("game.1172", make_container(bytes_of("down the pipe"), 0x72));
  put("level.raw", plain);
  ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);  // leads to the output prompt
  ASSERT_EQ(mkdir(dir.file("level.1172").c_str(), 0755), 0);

  const RunResult unpacked = run({"game.1172"}, "/dev/stdout\n");
  EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
  EXPECT_EQ(unpacked.out, OUTPUT_PROMPT + "down the pipe" + CLOSING_AND_PAUSE);

  const RunResult packed = run({"level.raw"}, "2/dev/stdout\n");
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  EXPECT_EQ(packed.out.rfind(MENU + OUTPUT_PROMPT, 0), 0u);
  EXPECT_NE(packed.out.find(std::string(container.begin(), container.end())), std::string::npos);

  EXPECT_EQ(link_target("/dev/stdout"), link_before);
  EXPECT_TRUE(S_ISLNK(status_of("/dev/stdout").st_mode));
  EXPECT_EQ(list_dir(dir.path()), sorted({"game.1172", "game.bin", "level.1172", "level.raw"}));
}

TEST_F(OutputSafetyTest, FailedRunsNeverRemoveADevice) {
  if (!can_make_devices()) {
    GTEST_SKIP() << "making a device node needs root";
  }
  // The null device takes everything; the failures come from the input.
  put("junk.1172", {0x11, 0x72, 0xFF, 0xFF, 0xFF});
  make_null_device("junk.bin");
  const RunResult result = run({"junk.1172"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Tavrelo: junk.1172: invalid or incomplete deflate data\n");
  expect_null_device("junk.bin");
}

// ---- Interrupted and killed runs ---------------------------------------------

TEST_F(OutputSafetyTest, InterruptedUnpackingTouchesNothingButItsTemporaryFile) {
  // The input comes through a FIFO that is fed half a container and then
  // held open, so the tool is in the middle of writing when the signal comes.
  const Bytes container = make_container(random_bytes(1 << 20, 25), 0x72);
  const Bytes first(container.begin(), container.begin() + 100);
  const Bytes middle(container.begin() + 100, container.begin() + 400000);
  enum Existing { NOTHING, A_FILE, A_DEVICE };
  struct Case {
    Existing existing;
    const char* output;  // typed at the output prompt when not game.bin
    bool kill_it;        // SIGKILL instead of Ctrl-C
    bool by_option;      // run as "tavrelo -d -f game.1172" instead of the dialogue
  };
  const Case cases[] = {
      {A_FILE, "game.bin", false, false},   {NOTHING, "game.bin", false, false},
      {NOTHING, "game.bin", true, false},   {A_FILE, "game.bin", true, false},
      {A_DEVICE, "null.dev", false, false}, {A_FILE, "game.bin", false, true},
      {NOTHING, "game.bin", false, true},
  };
  for (const auto& c : cases) {
    if (c.existing == A_DEVICE && !can_make_devices()) {
      continue;  // making a device node needs root
    }
    const std::string typed = std::string(c.output) != "game.bin" ? c.output : "";
    SCOPED_TRACE(std::string(c.output) + (c.kill_it ? " killed" : " interrupted") +
                 (c.existing == A_FILE ? " over a file" : "") + (c.by_option ? " by -d" : ""));
    ASSERT_EQ(mkfifo(dir.file("game.1172").c_str(), 0644), 0);
    if (c.existing == A_FILE) {
      put(c.output, bytes_of("the user's own work"), 0640);
    }
    if (c.existing == A_DEVICE) {
      make_null_device(c.output);
    }
    if (!typed.empty()) {
      ASSERT_EQ(mkdir(dir.file("game.bin").c_str(), 0755), 0);  // leads to the output prompt
    }
    int exit_status = 0;
    int fifo = -1;
    {
      const std::vector<std::string> args = c.by_option
                                                ? std::vector<std::string>{"-d", "-f", "game.1172"}
                                                : std::vector<std::string>{"game.1172"};
      TerminalSession session(args, dir.path());
      fifo = open_fifo_writer(dir.file("game.1172"));
      ASSERT_GE(fifo, 0) << "the tool never opened its input";
      ASSERT_TRUE(feed_fifo(fifo, first));
      if (!typed.empty()) {
        ASSERT_TRUE(session.wait_for("output file? ")) << session.screen();
        session.send(typed + "\r");
      }
      // Once the tool has read past its first bytes, its output is open.
      ASSERT_TRUE(feed_fifo(fifo, middle)) << session.screen();
      if (!c.kill_it) {
        session.send("\x03");
        exit_status = session.wait_exit();
      }
    }  // the session kills a tool that is still running
    // Only now the input ends: closed before the kill, it would let the tool
    // see a cut-short container and keep what it decoded, as it should.
    close(fifo);
    if (!c.kill_it) {
      EXPECT_EQ(exit_status, 130);
    }
    std::vector<std::string> expected = {"game.1172"};
    if (!typed.empty() || c.existing == A_FILE) {
      expected.push_back("game.bin");
    }
    if (!typed.empty()) {
      expected.push_back(c.output);
    }
    EXPECT_EQ(list_dir(dir.path()), sorted(expected));
    if (c.existing == A_FILE) {
      EXPECT_EQ(file(c.output), bytes_of("the user's own work"));
      EXPECT_EQ(mode_of(c.output) & 07777, 0640u);
    }
    if (c.existing == A_DEVICE) {
      expect_null_device(c.output);
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir.path() + "'/*").c_str()), 0);
  }
}

// ---- The temporary folder ----------------------------------------------------

TEST_F(OutputSafetyTest, StagingFilesGoToTheTemporaryFolder) {
  const Bytes plain = text_like_bytes(40000);
  ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
  const std::string folder = dir.file("tmp");
  {
    ScopedEnvironment temporary("TMPDIR", folder.c_str());
    for (const char* key : {"2", "3"}) {
      put("level.raw", plain);
      const RunResult result = run({"level.raw"}, key);
      EXPECT_EQ(result.exit_status, 0) << key << result.err;
      EXPECT_EQ(file(std::string("level.117") + key),
                make_container(plain, key[0] == '2' ? 0x72 : 0x73));
      EXPECT_TRUE(list_dir(folder).empty()) << "staging files were left in $TMPDIR";
    }
  }
  // Set but empty counts as not set.
  ScopedEnvironment empty("TMPDIR", "");
  put("other.raw", plain);
  const RunResult result = run({"other.raw"}, "2");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(file("other.1172"), make_container(plain, 0x72));
}

TEST_F(OutputSafetyTest, TemporaryFolderThatCannotBeUsedIsAStagingFailure) {
  put("level.raw", bytes_of("plain data"));
  const std::string missing = dir.file("no-such-folder");
  ScopedEnvironment temporary("TMPDIR", missing.c_str());
  const RunResult result = run({"level.raw"}, "2");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "\nCouldn't create a bloody temporary file\naborting...\n");
  EXPECT_EQ(result.out, CLOSING_AND_PAUSE);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.raw"});

  // The option mode packs a file straight from itself and needs no
  // temporary folder for it...
  put("other.raw", bytes_of("more plain data"));
  const RunResult by_option = run({"-2", "level.raw", "other.raw"});
  EXPECT_EQ(by_option.exit_status, 0) << by_option.err;
  EXPECT_EQ(file("level.1172"), make_container(bytes_of("plain data"), 0x72));
  EXPECT_EQ(file("other.1172"), make_container(bytes_of("more plain data"), 0x72));
  // ...but standard input is staged: it says which file failed and why, in
  // the usual one line, and does not claim to abort.
  const RunResult piped = run({"-2", "-o", "piped.1172", "-"}, "piped data");
  EXPECT_EQ(piped.exit_status, 1);
  EXPECT_EQ(piped.err, "Tavrelo: -: cannot create a temporary file in " + missing +
                           ": No such file or directory\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"level.1172", "level.raw", "other.1172", "other.raw"}));
}

// ---- Pasted paths and the reasons for a prompt -------------------------------

TEST_F(OutputSafetyTest, PastedPathsOpenWithoutTheirQuotesAndTrailingBlanks) {
  const Bytes data = bytes_of("pasted");
  put("game.1172", make_container(data, 0x72));
  for (const char* line :
       {"'game.1172' \n", "\"game.1172\"\n", "game.1172 \t \n", "'game.1172'\r\n"}) {
    const RunResult result = run({}, line);
    EXPECT_EQ(result.exit_status, 0) << line << result.err;
    EXPECT_EQ(result.out, INPUT_PROMPT + CLOSING_AND_PAUSE) << line;
    EXPECT_EQ(result.err, "") << line;
    // The path that opened names the output.
    EXPECT_EQ(file("game.bin"), data) << line;
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin"})) << line;
    std::remove(dir.file("game.bin").c_str());
  }
}

TEST_F(OutputSafetyTest, PastedPathsWithBackslashEscapesAndAHomeOpen) {
  const Bytes data = bytes_of("escaped");
  ASSERT_EQ(mkdir(dir.file("home").c_str(), 0755), 0);
  const ScopedEnvironment home("HOME", dir.file("home").c_str());
  struct Case {
    const char* line;
    const char* input;   // the file the line names
    const char* output;  // the output, named from the path that opened
  };
  const Case cases[] = {
      {"my\\ level.1172\n", "my level.1172", "my level.bin"},
      {"my\\ level.1172 \n", "my level.1172", "my level.bin"},  // a blank pasted after it
      {"it\\'s\\ \\(1\\).1172\n", "it's (1).1172", "it's (1).bin"},
      {"end\\ \n", "end ", "end .bin"},  // an escaped blank belongs to the name
      {"~/saved.1172\n", "home/saved.1172", "home/saved.bin"},
      {"~/my\\ saved.1172\n", "home/my saved.1172", "home/my saved.bin"},
  };
  for (const auto& c : cases) {
    put(c.input, make_container(data, 0x72));
    const RunResult result = run({}, c.line);
    EXPECT_EQ(result.exit_status, 0) << c.line << result.err;
    EXPECT_EQ(result.out, INPUT_PROMPT + CLOSING_AND_PAUSE) << c.line;
    EXPECT_EQ(file(c.output), data) << c.line;
    std::remove(dir.file(c.input).c_str());
    std::remove(dir.file(c.output).c_str());
  }

  // A line that opens as typed, or by the quote rule, is taken so.
  put("a\\b.1172", make_container(bytes_of("backslash kept"), 0x72));
  put("ab.1172", make_container(bytes_of("escape taken out"), 0x72));
  const RunResult typed = run({}, "a\\b.1172\n");
  EXPECT_EQ(typed.exit_status, 0) << typed.err;
  EXPECT_EQ(file("a\\b.bin"), bytes_of("backslash kept"));
  EXPECT_FALSE(file_exists(dir.file("ab.bin")));

  // Without a home, "~/" is a name like any other: asked again.
  const ScopedEnvironment no_home("HOME", nullptr);
  put("home/gone.1172", make_container(data, 0x72));
  const RunResult homeless = run({}, "~/gone.1172\n");
  EXPECT_EQ(homeless.exit_status, 1);
  EXPECT_EQ(homeless.out, INPUT_PROMPT + INPUT_PROMPT);
}

TEST_F(OutputSafetyTest, LineThatOpensAsTypedIsUsedAsTyped) {
  // Names that really hold the blank or the quotes win over the cleaned line.
  put("game.1172", make_container(bytes_of("plain name"), 0x72));
  put("game.1172 ", make_container(bytes_of("blank kept"), 0x72));
  put("'q'.1172", make_container(bytes_of("quotes kept"), 0x72));
  struct Case {
    const char* line;
    const char* output;
    const char* data;
  };
  const Case cases[] = {{"game.1172 \n", "game.bin", "blank kept"},
                        {"'q'.1172\n", "'q'.bin", "quotes kept"}};
  for (const auto& c : cases) {
    const RunResult result = run({}, c.line);
    EXPECT_EQ(result.exit_status, 0) << c.line << result.err;
    EXPECT_EQ(file(c.output), bytes_of(c.data)) << c.line;
  }
}

TEST_F(OutputSafetyTest, ThroughAPipeNoReasonIsGivenForAPrompt) {
  put("x.bin", make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const RunResult result = run({"nosuch.1172"}, "\n'gone' \nx.bin\nfolder\nout.dat\n");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, INPUT_PROMPT + INPUT_PROMPT + INPUT_PROMPT + OUTPUT_PROMPT + OUTPUT_PROMPT +
                            CLOSING_AND_PAUSE);
  EXPECT_EQ(file("out.dat"), bytes_of("data"));
}

TEST_F(OutputSafetyTest, OnATerminalEachPromptSaysWhyItAppears) {
  put("x.bin", make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  TerminalSession session({"nosuch.1172"}, dir.path());
  ASSERT_TRUE(session.wait_for("Your binary please? ")) << session.screen();
  session.send("\r");  // an empty line gets no reason
  ASSERT_TRUE(session.wait_for("Your binary please? ", 2)) << session.screen();
  session.send("'gone' \r");
  ASSERT_TRUE(session.wait_for("Your binary please? ", 3)) << session.screen();
  session.send("x.bin\r");
  ASSERT_TRUE(session.wait_for("output file? ")) << session.screen();
  session.send("folder\r");
  ASSERT_TRUE(session.wait_for("output file? ", 2)) << session.screen();
  session.send("out.dat\r");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);

  // Each reason comes right before its prompt; nothing else is said but
  // what was written in the end.
  const char* const expected[] = {
      "Tavrelo: nosuch.1172: No such file or directory\r\n\r\nYour binary please? ",
      "\r\n\r\nYour binary please? ",
      "Tavrelo: gone: No such file or directory\r\n\r\nYour binary please? ",
      "Tavrelo: x.bin: is the input file\r\n\r\noutput file? ",
      "Tavrelo: folder: Is a directory\r\n\r\noutput file? ",
      "out.dat\r\nTavrelo: x.bin -> out.dat\r\n",
  };
  std::size_t at = 0;
  for (const char* text : expected) {
    const std::size_t found = session.screen().find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << session.screen();
    at = found + std::string(text).size();
  }
  std::size_t reasons = 0;
  for (std::size_t i = session.screen().find("Tavrelo: "); i != std::string::npos;
       i = session.screen().find("Tavrelo: ", i + 1)) {
    ++reasons;
  }
  EXPECT_EQ(reasons, 5u) << session.screen();
  EXPECT_EQ(file("out.dat"), bytes_of("data"));
}

TEST_F(OutputSafetyTest, FolderTypedAtThePromptIsAskedAgainWithItsReason) {
  put("game.1172", make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(mkdir(dir.file("folder.1172").c_str(), 0755), 0);
  TerminalSession session({"folder.1172"}, dir.path());
  ASSERT_TRUE(session.wait_for("Your binary please? ")) << session.screen();
  session.send("folder.1172\r");
  ASSERT_TRUE(session.wait_for("Your binary please? ", 2)) << session.screen();
  session.send("game.1172\r");
  ASSERT_TRUE(session.wait_for(PAUSE_TEXT)) << session.screen();
  session.send("k");
  EXPECT_EQ(session.wait_exit(), 0);
  const std::string reason = "Tavrelo: folder.1172: Is a directory\r\n\r\nYour binary please? ";
  const std::size_t first = session.screen().find(reason);
  ASSERT_NE(first, std::string::npos) << session.screen();
  EXPECT_NE(session.screen().find(reason, first + 1), std::string::npos) << session.screen();
  EXPECT_EQ(file("game.bin"), bytes_of("data"));
}

}  // namespace
