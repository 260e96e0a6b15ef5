// OutputFile and the backup in process: what each kind of file at an
// output's name gets when the output is committed and when it is abandoned,
// and that nothing is left beside it; the backup over each kind of NAME~;
// and, under the fault injector (tests/faults), the temporary files whose
// removal fails and the backup's own calls failing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>  // setgroups
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "output/backup.h"
#include "output/output_file.h"
#include "test_support.h"

namespace {

const Bytes EARLIER = bytes_of("the user's own work");
const Bytes RESULT = bytes_of("the new result, longer than the file it replaces");

using Names = std::vector<std::string>;

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The permissions a new file gets from the user's mask.
mode_t default_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool write_all(std::FILE* stream, const Bytes& data) {
  return std::fwrite(data.data(), 1, data.size(), stream) == data.size();
}

// What stands at the output's name, "result.bin", before it is opened.
enum AtTheName {
  NOTHING,
  REGULAR_FILE,
  TWO_NAMES,
  SYMBOLIC_LINK,
  DANGLING_LINK,
  FIFO,
  FOLDER,
  READ_ONLY_FILE,
};

struct NameCase {
  const char* what;
  AtTheName at;
};

const NameCase NAME_CASES[] = {
    {"nothing", NOTHING},
    {"a regular file", REGULAR_FILE},
    {"a file with two names", TWO_NAMES},
    {"a symbolic link", SYMBOLIC_LINK},
    {"a link that leads nowhere", DANGLING_LINK},
    {"a FIFO", FIFO},
    {"a folder", FOLDER},
    {"a read-only file", READ_ONLY_FILE},
};

// The folder of one case: the output's name in it, and "sub/" for the file
// a link leads to.
class NameScene {
 public:
  explicit NameScene(AtTheName at) : at_(at) {
    EXPECT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
    switch (at) {
      case NOTHING:
        break;
      case REGULAR_FILE:
      case READ_ONLY_FILE:
        write_file(name(), EARLIER);
        EXPECT_EQ(chmod(name().c_str(), at == REGULAR_FILE ? 0640 : 0444), 0);
        break;
      case TWO_NAMES:
        write_file(name(), EARLIER);
        EXPECT_EQ(link(name().c_str(), dir_.file("other.bin").c_str()), 0);
        break;
      case SYMBOLIC_LINK:
        write_file(dir_.file("sub/real.bin"), EARLIER);
        EXPECT_EQ(chmod(dir_.file("sub/real.bin").c_str(), 0640), 0);
        EXPECT_EQ(symlink("sub/real.bin", name().c_str()), 0);
        break;
      case DANGLING_LINK:
        EXPECT_EQ(symlink("sub/made.bin", name().c_str()), 0);
        break;
      case FIFO:
        EXPECT_EQ(mkfifo(name().c_str(), 0644), 0);
        // A reader, so that opening the FIFO for writing does not wait.
        reader_ = open(name().c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(reader_, 0);
        break;
      case FOLDER:
        EXPECT_EQ(mkdir(name().c_str(), 0755), 0);
        write_file(dir_.file("result.bin/inside"), EARLIER);
        break;
    }
    names_ = list_dir(dir_.path());
  }
  ~NameScene() {
    if (reader_ >= 0) {
      close(reader_);
    }
  }
  NameScene(const NameScene&) = delete;
  NameScene& operator=(const NameScene&) = delete;

  std::string name() const { return dir_.file("result.bin"); }
  // The file that the name leads to, whose bytes the result replaces.
  std::string file() const {
    return at_ == SYMBOLIC_LINK   ? dir_.file("sub/real.bin")
           : at_ == DANGLING_LINK ? dir_.file("sub/made.bin")
                                  : name();
  }
  // The names in the folder and in sub/ before the output was opened.
  const Names& names() const { return names_; }
  Names names_now() const { return list_dir(dir_.path()); }
  Names sub_now() const { return list_dir(dir_.file("sub")); }
  std::string other_name() const { return dir_.file("other.bin"); }
  // What the FIFO's reader has been given so far.
  Bytes drained() const {
    Bytes got;
    unsigned char block[4096];
    ssize_t n = 0;
    while ((n = read(reader_, block, sizeof block)) > 0) {
      got.insert(got.end(), block, block + n);
    }
    return got;
  }

 private:
  ScratchDir dir_;
  AtTheName at_;
  int reader_ = -1;
  Names names_;
};

TEST(OutputFileTest, EachKindOfFileAtTheNameCommittedAndAbandoned) {
  const bool privileged = geteuid() == 0;
  for (const NameCase& c : NAME_CASES) {
    for (bool commit : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", abandoned"));
      NameScene scene(c.at);
      OutputFile output;
      const bool refused = c.at == FOLDER || (c.at == READ_ONLY_FILE && !privileged);
      const bool opened = output.open(scene.name(), FileIdentity{});
      ASSERT_EQ(opened, !refused) << output.refusal();
      if (refused) {
        EXPECT_EQ(output.refusal(), c.at == FOLDER ? "Is a directory" : "Permission denied");
        EXPECT_EQ(output.stream(), nullptr);
        EXPECT_EQ(scene.names_now(), scene.names());
        if (c.at == FOLDER) {
          EXPECT_EQ(read_file(scene.name() + "/inside"), EARLIER);
        } else {
          EXPECT_EQ(read_file(scene.name()), EARLIER);
        }
        continue;
      }
      const bool stood = c.at != NOTHING && c.at != DANGLING_LINK && c.at != FIFO;
      EXPECT_EQ(output.replaces_existing(), stood);
      EXPECT_EQ(output.had_other_links(), c.at == TWO_NAMES);
      ASSERT_NE(output.stream(), nullptr);
      ASSERT_TRUE(write_all(output.stream(), RESULT));
      // Until the end nothing at the name has changed.
      if (stood) {
        EXPECT_EQ(read_file(scene.file()), EARLIER);
      }
      if (commit) {
        ASSERT_TRUE(output.commit()) << std::strerror(errno);
      } else {
        EXPECT_TRUE(output.abandon(false));
      }
      EXPECT_EQ(output.stream(), nullptr);
      EXPECT_TRUE(output.temporary_left_behind().path.empty());
      EXPECT_TRUE(output.staging_left_behind().path.empty());

      // What the name leads to holds the result, or what it held before.
      if (c.at == FIFO) {
        struct stat status = status_of(scene.name());
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        if (commit) {
          EXPECT_EQ(scene.drained(), RESULT);
        }
      } else if (commit) {
        EXPECT_EQ(read_file(scene.file()), RESULT);
      } else if (stood) {
        EXPECT_EQ(read_file(scene.file()), EARLIER);
      } else {
        EXPECT_FALSE(file_exists(scene.file()));
      }
      // A replaced file keeps its permission bits; a new one gets the
      // user's default ones.
      if (commit && c.at != FIFO) {
        const mode_t mode = status_of(scene.file()).st_mode & 07777;
        switch (c.at) {
          case REGULAR_FILE:
          case SYMBOLIC_LINK:
            EXPECT_EQ(mode, 0640u);
            break;
          case READ_ONLY_FILE:
            EXPECT_EQ(mode, 0444u);
            break;
          default:
            EXPECT_EQ(mode, default_mode());
            break;
        }
      }
      // A link stays the link it was; other names keep the earlier file.
      if (c.at == SYMBOLIC_LINK || c.at == DANGLING_LINK) {
        EXPECT_TRUE(S_ISLNK(status_of(scene.name()).st_mode));
        EXPECT_EQ(link_target(scene.name()),
                  c.at == SYMBOLIC_LINK ? "sub/real.bin" : "sub/made.bin");
      }
      if (c.at == TWO_NAMES) {
        EXPECT_EQ(read_file(scene.other_name()), EARLIER);
      }
      // Nothing beside the name, nor beside the file a link leads to.
      if (c.at == NOTHING && commit) {
        EXPECT_EQ(scene.names_now(), (Names{"result.bin", "sub"}));
      } else {
        EXPECT_EQ(scene.names_now(), scene.names());
      }
      if (c.at == SYMBOLIC_LINK) {
        EXPECT_EQ(scene.sub_now(), Names{"real.bin"});
      } else if (c.at == DANGLING_LINK && commit) {
        EXPECT_EQ(scene.sub_now(), Names{"made.bin"});
      } else {
        EXPECT_EQ(scene.sub_now(), Names{});
      }
    }
  }
}

TEST(OutputFileTest, ReadOnlyFileIsRefusedToAUserWithoutWriteAccess) {
  // The table above runs as whoever runs the suite; root may write any
  // file, so here a user without privileges looks at a read-only file.
  if (geteuid() != 0) {
    GTEST_SKIP() << "the table above refuses it already, as this user";
  }
  NameScene scene(READ_ONLY_FILE);
  const std::string folder = scene.name().substr(0, scene.name().rfind('/'));
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const ChildOutput child = run_in_child([&] {
    // The real user too: access() asks after it.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      std::printf("no user");
      return;
    }
    struct stat status;
    if (stat(scene.name().c_str(), &status) != 0) {
      std::printf("unreachable");  // a folder on the way is closed to others
      return;
    }
    OutputFile output;
    std::printf("%s",
                output.open(scene.name(), FileIdentity{}) ? "opened" : output.refusal().c_str());
  });
  if (child.out == "unreachable") {
    GTEST_SKIP() << folder << " cannot be reached by another user";
  }
  EXPECT_EQ(child.out, "Permission denied");
  EXPECT_EQ(read_file(scene.name()), EARLIER);
  EXPECT_EQ(scene.names_now(), scene.names());
}

TEST(OutputFileTest, TheInputUnderAnyNameIsRefused) {
  ScratchDir dir;
  write_file(dir.file("game.bin"), EARLIER);
  ASSERT_EQ(link(dir.file("game.bin").c_str(), dir.file("second.bin").c_str()), 0);
  ASSERT_EQ(symlink("game.bin", dir.file("link.bin").c_str()), 0);
  OwnedFile input = open_input_file(dir.file("game.bin"));
  ASSERT_TRUE(input);
  const FileIdentity identity = identity_of_stream(input.get());
  for (const char* name : {"game.bin", "second.bin", "link.bin"}) {
    SCOPED_TRACE(name);
    OutputFile output;
    EXPECT_FALSE(output.open(dir.file(name), identity));
    EXPECT_EQ(output.refusal(), REFUSAL_IS_INPUT);
  }
  EXPECT_EQ(read_file(dir.file("game.bin")), EARLIER);
  EXPECT_EQ(list_dir(dir.path()), (Names{"game.bin", "link.bin", "second.bin"}));
}

// ---- The backup -------------------------------------------------------------

// What stands at NAME~ when game.bin is kept there.
enum AtTheBackup {
  NO_BACKUP,
  OLDER_BACKUP,
  SECOND_NAME,
  LINK_ELSEWHERE,
  FOLDER_THERE,
};

TEST(BackupTest, EarlierFileIsKeptAsNameTildeWhateverStoodThere) {
  struct Case {
    const char* what;
    AtTheBackup at;
  };
  const Case cases[] = {
      {"nothing", NO_BACKUP},
      {"an older backup", OLDER_BACKUP},
      {"a second name of the file already", SECOND_NAME},
      {"a symbolic link to another file", LINK_ELSEWHERE},
      {"a folder holding a file", FOLDER_THERE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string name = dir.file("game.bin");
    const std::string backup = name + "~";
    write_file(name, EARLIER);
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    Names expected = {"game.bin", "game.bin~"};
    switch (c.at) {
      case NO_BACKUP:
        break;
      case OLDER_BACKUP:
        write_file(backup, bytes_of("an older backup"));
        break;
      case SECOND_NAME:
        ASSERT_EQ(link(name.c_str(), backup.c_str()), 0);
        break;
      case LINK_ELSEWHERE:
        write_file(dir.file("elsewhere"), bytes_of("another file"));
        ASSERT_EQ(symlink("elsewhere", backup.c_str()), 0);
        expected = {"elsewhere", "game.bin", "game.bin~"};
        break;
      case FOLDER_THERE:
        ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
        write_file(backup + "/inside", bytes_of("x"));
        break;
    }
    LeftBehind left_behind;
    const bool kept = keep_backup(name, backup, &left_behind);
    const int error_number = errno;
    EXPECT_TRUE(left_behind.path.empty()) << left_behind.path;
    EXPECT_EQ(read_file(name), EARLIER);
    EXPECT_EQ(list_dir(dir.path()), expected);
    if (c.at == FOLDER_THERE) {
      EXPECT_FALSE(kept);
      EXPECT_EQ(error_number, EISDIR);
      EXPECT_EQ(read_file(backup + "/inside"), bytes_of("x"));
      continue;
    }
    ASSERT_TRUE(kept) << std::strerror(error_number);
    // The earlier file itself under a second name, which the result's
    // rename over game.bin leaves alone.
    const struct stat kept_status = status_of(backup);
    EXPECT_TRUE(S_ISREG(kept_status.st_mode));
    EXPECT_EQ(kept_status.st_ino, status_of(name).st_ino);
    EXPECT_EQ(kept_status.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(backup), EARLIER);
    if (c.at == LINK_ELSEWHERE) {
      EXPECT_EQ(read_file(dir.file("elsewhere")), bytes_of("another file"));
    }
  }
}

TEST(BackupTest, FileOnAnotherFileSystemIsCopied) {
  // game.bin leads to a file that cannot get a second name in the backup's
  // folder, so the backup is a copy made through the file layer.
  ScratchDir dir;
  const char* other_base = "/dev/shm";
  struct stat here;
  struct stat there;
  if (stat(dir.path().c_str(), &here) != 0 || stat(other_base, &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << other_base << " is not another file system here";
  }
  char pattern[] = "/dev/shm/tavrelo-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string elsewhere = std::string(pattern) + "/real.bin";
  write_file(elsewhere, EARLIER);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0604), 0);
  const std::string name = dir.file("game.bin");
  ASSERT_EQ(symlink(elsewhere.c_str(), name.c_str()), 0);
  LeftBehind left_behind;
  const bool kept = keep_backup(name, name + "~", &left_behind);
  const int error_number = errno;
  EXPECT_TRUE(kept) << std::strerror(error_number);
  EXPECT_TRUE(left_behind.path.empty());
  EXPECT_EQ(read_file(name + "~"), EARLIER);
  EXPECT_EQ(status_of(name + "~").st_mode & 07777, 0604u);
  EXPECT_EQ(list_dir(dir.path()), (Names{"game.bin", "game.bin~"}));
  EXPECT_EQ(list_dir(pattern), Names{"real.bin"});
  EXPECT_EQ(read_file(elsewhere), EARLIER);
  std::remove(elsewhere.c_str());
  rmdir(pattern);
}

TEST(BackupTest, EarlierFileIsComparedWithTheResult) {
  ScratchDir dir;
  write_file(dir.file("same.bin"), RESULT);
  write_file(dir.file("other.bin"), EARLIER);
  Bytes longer = RESULT;
  longer.push_back('x');
  write_file(dir.file("longer.bin"), longer);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  struct Case {
    const char* name;
    EarlierFile expected;
  };
  const Case cases[] = {
      {"same.bin", EARLIER_SAME},      {"other.bin", EARLIER_DIFFERS},
      {"longer.bin", EARLIER_DIFFERS}, {"missing.bin", EARLIER_NONE},
      {"fifo", EARLIER_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* result = stream_with(RESULT);
    ASSERT_NE(result, nullptr);
    std::fseek(result, 0, SEEK_END);
    EXPECT_EQ(compare_earlier_file(dir.file(c.name), result), c.expected);
    // The result stands at its end again, ready for the commit.
    EXPECT_EQ(std::ftell(result), static_cast<long>(RESULT.size()));
    EXPECT_FALSE(std::ferror(result));
    std::fclose(result);
  }
}

// ---- Under the fault injector ----------------------------------------------

#ifndef TAVRELO_FAULTS_LIBRARY
#define TAVRELO_FAULTS_LIBRARY ""
#endif

// The environment variable that tells a run of this suite that it is the
// child of a test run under the fault injector, and names its folder.
constexpr const char* CHILD_FOLDER = "TAVRELO_TEST_FAULT_FOLDER";

// A test that runs its checks again in a child process of its own, this
// suite loaded under the fault injector with a recipe, so that the calls of
// the file layer fail as the recipe says. The parent makes the folder and
// what stands in it, and sees the child's verdict; the child does the
// calls and the checks. The injector counts every call of the child, the
// test's own included, so the child makes none before the calls it tests.
class UnderFaultsTest : public ::testing::Test {
 protected:
  // True in the child, which then checks; false in the parent, which has
  // run @p set_up in the folder, then the child, and checked that its
  // checks passed.
  bool in_child_under(const std::string& recipe, const std::function<void()>& set_up = {}) {
    if (const char* folder = std::getenv(CHILD_FOLDER)) {
      folder_ = folder;
      return true;
    }
    if (std::string(TAVRELO_FAULTS_LIBRARY).empty()) {
      [] { GTEST_SKIP() << "no fault injector on this system"; }();
      return false;
    }
    folder_ = dir_.path();
    if (set_up) {
      set_up();
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::FILE* output = std::tmpfile();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(fileno(output), STDOUT_FILENO);
      dup2(fileno(output), STDERR_FILENO);
      setenv(CHILD_FOLDER, dir_.path().c_str(), 1);
      setenv("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY, 1);
      setenv("TAVRELO_FAULTS", recipe.c_str(), 1);
      // A sanitized suite would refuse to start with the injector first.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS",
             (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
      execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const Bytes said = contents_of(output);
    std::fclose(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "under " << recipe << ":\n"
        << std::string(said.begin(), said.end());
    return false;
  }
  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  // The names in the folder that begin with ".tavrelo-".
  Names temporaries() const {
    Names found;
    for (const std::string& name : list_dir(folder_)) {
      if (name.rfind(".tavrelo-", 0) == 0) {
        found.push_back(name);
      }
    }
    return found;
  }

  ScratchDir dir_;      ///< the parent's; the child's is named by CHILD_FOLDER
  std::string folder_;  ///< the folder of the test, in the parent and in the child
};

TEST_F(UnderFaultsTest, NamedTemporaryThatCannotBeRemovedIsLeftBehindAndNamed) {
  // Without files that have no name the result is written into a named
  // file beside its name; abandoning it must remove that name again.
  if (!in_child_under("tmpfile:*:EOPNOTSUPP,unlinkat:1:EIO")) {
    return;
  }
  OutputFile output;
  ASSERT_TRUE(output.open(file("game.bin"), FileIdentity{})) << output.refusal();
  const Names made = temporaries();
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(write_all(output.stream(), RESULT));
  output.abandon(false);
  EXPECT_EQ(output.temporary_left_behind().path, file(made[0]));
  EXPECT_EQ(output.temporary_left_behind().error_number, EIO);
  EXPECT_EQ(list_dir(folder_), made);

  // The next output forgets it, and one whose name goes says nothing.
  ASSERT_TRUE(output.open(file("game.bin"), FileIdentity{})) << output.refusal();
  EXPECT_TRUE(output.temporary_left_behind().path.empty());
  output.abandon(false);
  EXPECT_TRUE(output.temporary_left_behind().path.empty());
  EXPECT_EQ(list_dir(folder_), made);
}

TEST_F(UnderFaultsTest, TemporaryOfAFailedCommitThatCannotBeRemovedIsNamed) {
  if (!in_child_under("tmpfile:*:EOPNOTSUPP,renameat:1:EIO,unlinkat:1:EACCES",
                      [this] { write_file(file("game.bin"), EARLIER); })) {
    return;
  }
  OutputFile output;
  ASSERT_TRUE(output.open(file("game.bin"), FileIdentity{})) << output.refusal();
  ASSERT_TRUE(write_all(output.stream(), RESULT));
  EXPECT_FALSE(output.commit());
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(output.placing_failed());
  output.abandon(false);
  const Names left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(output.temporary_left_behind().path, file(left[0]));
  EXPECT_EQ(output.temporary_left_behind().error_number, EACCES);
  EXPECT_EQ(read_file(file("game.bin")), EARLIER);
}

TEST_F(UnderFaultsTest, BackupsPermissionsThatCannotBeGivenFailTheBackup) {
  // The link fails as on a file system without second names, so the
  // backup is a copy, whose permission bits must be the earlier file's.
  if (!in_child_under("linkat:1:EPERM,fchmod:1:EIO", [this] {
        write_file(file("game.bin"), EARLIER);
        ASSERT_EQ(chmod(file("game.bin").c_str(), 0640), 0);
      })) {
    return;
  }
  LeftBehind left_behind;
  EXPECT_FALSE(keep_backup(file("game.bin"), file("game.bin~"), &left_behind));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(left_behind.path.empty());
  EXPECT_EQ(list_dir(folder_), Names{"game.bin"});
  EXPECT_EQ(read_file(file("game.bin")), EARLIER);
}

TEST_F(UnderFaultsTest, BackupsNamedCopyThatCannotBeRemovedIsNamed) {
  if (!in_child_under("linkat:1:EPERM,tmpfile:*:EOPNOTSUPP,renameat:1:EIO,unlinkat:1:EIO", [this] {
        write_file(file("game.bin"), EARLIER);
        write_file(file("game.bin~"), bytes_of("an older backup"));
      })) {
    return;
  }
  LeftBehind left_behind;
  EXPECT_FALSE(keep_backup(file("game.bin"), file("game.bin~"), &left_behind));
  EXPECT_EQ(errno, EIO);
  const Names left = temporaries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left_behind.path, file(left[0]));
  EXPECT_EQ(left_behind.error_number, EIO);
  EXPECT_EQ(read_file(file(left[0])), EARLIER);
  EXPECT_EQ(read_file(file("game.bin~")), bytes_of("an older backup"));
}

TEST_F(UnderFaultsTest, BackupsCopyIsMadeThroughRetriedCalls) {
  // Every call of the copy cut short once by a signal: taken up again.
  if (!in_child_under("linkat:1:EPERM,open:1:EINTR,tmpfile:1:EINTR,read:1:EINTR,write:1:EINTR,"
                      "fchmod:1:EINTR,linkat:2:EINTR,renameat:1:EINTR",
                      [this] {
                        write_file(file("game.bin"), EARLIER);
                        ASSERT_EQ(chmod(file("game.bin").c_str(), 0604), 0);
                      })) {
    return;
  }
  LeftBehind left_behind;
  EXPECT_TRUE(keep_backup(file("game.bin"), file("game.bin~"), &left_behind))
      << std::strerror(errno);
  EXPECT_EQ(read_file(file("game.bin~")), EARLIER);
  EXPECT_EQ(status_of(file("game.bin~")).st_mode & 07777, 0604u);
  EXPECT_EQ(list_dir(folder_), (Names{"game.bin", "game.bin~"}));
}

}  // namespace
