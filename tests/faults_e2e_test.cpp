// The built tool with faults injected into its file calls (tests/faults):
// a name that cannot be examined, permissions or an owner that cannot be
// given, a staging file whose name cannot be removed, calls cut short by a
// signal or by a short count, and the failure of each step of putting the
// result in place. Also inputs whose length lies, and a path at the
// system's limit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "synthetic_image.h"
#include "test_support.h"

namespace {

class FaultsTest : public EndToEndTest {
 protected:
  // A run of the tool with the faults @p recipe injected ("" for none).
  RunResult run(const std::vector<std::string>& args, const std::string& recipe,
                const std::string& input = "") {
    ScopedEnvironment preload("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY);
    ScopedEnvironment faults("TAVRELO_FAULTS", recipe.c_str());
    // A sanitized tool would refuse to start with the injector loaded first.
    ScopedEnvironment asan("ASAN_OPTIONS", asan_options().c_str());
    return EndToEndTest::run(args, input);
  }
  static std::string asan_options() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") + ":verify_asan_link_order=0";
  }
};

const Bytes EARLIER = bytes_of("the user's own work");

TEST_F(FaultsTest, OutputNameThatCannotBeExaminedIsNeverReplaced) {
  // Taking a failed look for "nothing there" would let -d without -f
  // replace the file, and -f with it create one blindly.
  const Bytes data = random_bytes(5000, 31);
  put("game.1172", make_container(data, 0x72));
  for (const char* error : {"EIO", "EACCES"}) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(error) + (force ? " -f" : ""));
      put("game.bin", EARLIER);
      std::vector<std::string> args = {"-d", "game.1172"};
      if (force) {
        args.insert(args.begin() + 1, "-f");
      }
      const RunResult result = run(args, std::string("stat:*:") + error);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, std::string("Tavrelo: game.bin: ") +
                                (error[1] == 'I' ? "Input/output error" : "Permission denied") +
                                "\n");
      EXPECT_EQ(file("game.bin"), EARLIER);
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin"}));
    }
  }
}

TEST_F(FaultsTest, PermissionsOrOwnerNotGivenFailBeforeTheReplace) {
  const Bytes plain = text_like_bytes(8000);
  put("level.raw", plain);
  struct Case {
    const char* recipe;
    bool owned_by_another;  // so that the owner is handed on at all
    int status;
  };
  const Case cases[] = {
      {"fchmod:1:EIO", false, 1},
      {"fchmod:1:EPERM", false, 1},
      {"fchown:1:EIO", true, 1},
      // A user who is not root may not give a file away: it becomes theirs.
      {"fchown:1:EPERM", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe);
    put("level.1172", EARLIER);
    ASSERT_EQ(chmod(dir.file("level.1172").c_str(), 0604), 0);
    if (c.owned_by_another) {
      if (geteuid() != 0) {
        continue;  // only root can make a file of another user
      }
      ASSERT_EQ(chown(dir.file("level.1172").c_str(), 65534, 65534), 0);
    }
    const RunResult result = run({"-2", "-f", "level.raw"}, c.recipe);
    EXPECT_EQ(result.exit_status, c.status);
    struct stat status {};
    ASSERT_EQ(stat(dir.file("level.1172").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(file("level.1172"), make_container(plain, 0x72));
      EXPECT_EQ(status.st_uid, geteuid());
    } else {
      const std::string reason = std::string(c.recipe).find("EIO") != std::string::npos
                                     ? "Input/output error"
                                     : "Operation not permitted";
      EXPECT_EQ(result.err, "Tavrelo: level.1172: error putting the result in place: " + reason +
                                "\nTavrelo: level.1172: left as it was\n");
      EXPECT_EQ(file("level.1172"), EARLIER);
    }
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"level.1172", "level.raw"}));
  }
}

TEST_F(FaultsTest, EachStepOfPuttingTheResultInPlaceIsNamed) {
  const Bytes data = random_bytes(30000, 32);
  put("game.1172", make_container(data, 0x72));
  for (const char* recipe : {"linkat:1:EIO", "renameat:1:EIO", "close:2:EIO", "write:1:ENOSPC"}) {
    SCOPED_TRACE(recipe);
    put("game.bin", EARLIER);
    const RunResult result = run({"-d", "-f", "game.1172"}, recipe);
    EXPECT_EQ(result.exit_status, 1);
    const bool writing = std::string(recipe).find("write") == 0;
    EXPECT_EQ(result.err, std::string("Tavrelo: game.bin: ") +
                              (writing ? "error writing output: No space left on device"
                                       : "error putting the result in place: Input/output error") +
                              "\nTavrelo: game.bin: left as it was\n");
    EXPECT_EQ(file("game.bin"), EARLIER);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin"}));
  }
}

TEST_F(FaultsTest, ATemporaryFileBesideTheOutputThatCannotBeRemovedIsNamed) {
  // Without files that have no name the output is written under a name
  // beside its own; a failed unpacking gives it up, and when its name
  // cannot be removed the user is told what to remove.
  Bytes cut = make_container(text_like_bytes(40000), 0x72);
  cut.resize(cut.size() / 2);
  put("cut.1172", cut);
  const RunResult result = run({"-d", "cut.1172"}, "tmpfile:*:EOPNOTSUPP,unlinkat:1:EIO");
  EXPECT_EQ(result.exit_status, 1);
  std::vector<std::string> left;
  for (const std::string& name : list_dir(dir.path())) {
    if (name != "cut.1172") {
      left.push_back(name);
    }
  }
  ASSERT_EQ(left.size(), 1u) << result.err;
  EXPECT_EQ(left[0].rfind(".tavrelo-", 0), 0u);
  EXPECT_EQ(result.err, "Tavrelo: cut.1172: invalid or incomplete deflate data\nTavrelo: " +
                            left[0] + ": temporary file left behind: Input/output error\n");
}

TEST_F(FaultsTest, StagingFileWhoseNameCannotBeRemovedIsNamedAndTheRunGoesOn) {
  // Without files that have no name the staging file is a named one, which
  // loses its name at once; when that fails the user is told what to remove.
  ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
  const std::string folder = dir.file("tmp");
  ScopedEnvironment temporary("TMPDIR", folder.c_str());
  const Bytes plain = text_like_bytes(10000);
  const RunResult result =
      run({"-2", "-o", "piped.1172", "-"}, "tmpfile:*:EOPNOTSUPP,unlinkat:1:EIO",
          std::string(plain.begin(), plain.end()));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(file("piped.1172"), make_container(plain, 0x72));
  const std::vector<std::string> left = list_dir(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("tavrelo-", 0), 0u);
  EXPECT_EQ(result.err, "Tavrelo: " + folder + "/" + left[0] +
                            ": staging file left behind: Input/output error\n");

  // Where the name goes as it should, nothing is said and nothing is left.
  std::remove((folder + "/" + left[0]).c_str());
  const RunResult clean = run({"-2", "-f", "-o", "piped.1172", "-"}, "tmpfile:*:EOPNOTSUPP",
                              std::string(plain.begin(), plain.end()));
  EXPECT_EQ(clean.exit_status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_TRUE(list_dir(folder).empty());
  // An output made beside its name by name, too, leaves nothing beside it.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"piped.1172", "tmp"}));
}

TEST_F(FaultsTest, CallsCutShortAreTakenUpAgain) {
  // A signal that interrupts a read or a write, or a count that comes back
  // short, is no failure: the call goes on where it stopped.
  const Bytes data = random_bytes(200000, 33);
  const Bytes plain = text_like_bytes(200000);
  put("game.1172", make_container(data, 0x72));
  put("level.raw", plain);
  for (const char* fault : {"EINTR", "short"}) {
    for (const char* call : {"read:1", "read:2", "write:1", "write:2", "close:2"}) {
      const std::string recipe = std::string(call) + ":" + fault;
      if (recipe.find("close") == 0 && std::string(fault) == "short") {
        continue;
      }
      SCOPED_TRACE(recipe);
      put("game.bin", EARLIER);
      put("level.1172", EARLIER);
      const RunResult unpacked = run({"-d", "-f", "game.1172"}, recipe);
      EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
      EXPECT_EQ(file("game.bin"), data);
      const RunResult packed = run({"-2", "-f", "level.raw"}, recipe);
      EXPECT_EQ(packed.exit_status, 0) << packed.err;
      EXPECT_EQ(file("level.1172"), make_container(plain, 0x72));
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"game.1172", "game.bin", "level.1172", "level.raw"}));
    }
  }
}

TEST_F(FaultsTest, InputsWhoseLengthLiesAreReadToTheirEnd) {
  // A file of /proc reports 0 bytes and gives many; a character device
  // "measures" 0 bytes however much it gives.
  ScopedEnvironment none("TAVRELO_FAULTS", nullptr);
  const RunResult packed = run_tool({"-2", "-o", "proc.1172", "/proc/version"}, "", dir.path());
  EXPECT_EQ(packed.exit_status, 0) << packed.err;
  const Bytes version = read_file("/proc/version");
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(file("proc.1172"), make_container(version, 0x72));
  const RunResult listed = run_tool({"-l", "dir/../proc.1172", "/proc/version"}, "", dir.path());
  EXPECT_NE(listed.out.find("plain"), std::string::npos);
  // Its row: plain, its real length, nothing unpacked.
  const std::size_t row = listed.out.find("\nplain ");
  ASSERT_NE(row, std::string::npos) << listed.out;
  std::istringstream fields(listed.out.substr(row + 1, listed.out.find('\n', row + 1) - row - 1));
  std::vector<std::string> words{std::istream_iterator<std::string>(fields),
                                 std::istream_iterator<std::string>()};
  EXPECT_EQ(words, (std::vector<std::string>{"plain", std::to_string(version.size()), "-", "-",
                                             "/proc/version"}))
      << listed.out;

  // An endless device is read until the run is interrupted, and nothing is
  // left of the container that was never finished.
  const std::string command = "cd '" + dir.path() + "' && timeout --preserve-status -s INT 1 '" +
                              TAVRELO_BINARY + "' -2 -o zero.1172 /dev/zero";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_FALSE(file_exists(dir.file("zero.1172")));
}

// What the file @p name in the folder open as @p folder holds.
Bytes read_at(int folder, const char* name) {
  Bytes data;
  const int fd = openat(folder, name, O_RDONLY);
  if (fd < 0) {
    return data;
  }
  unsigned char block[4096];
  ssize_t got = 0;
  while ((got = read(fd, block, sizeof block)) > 0) {
    data.insert(data.end(), block, block + got);
  }
  close(fd);
  return data;
}

// The names in the folder open as @p folder, sorted, without "." and "..".
std::vector<std::string> list_at(int folder) {
  std::vector<std::string> names;
  DIR* listing = fdopendir(dup(folder));
  if (listing == nullptr) {
    return names;
  }
  rewinddir(listing);  // the duplicate shares the position of an earlier listing
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FaultsTest, OutputInAFolderAtTheSystemsPathLimitIsWritten) {
  // The temporary file is named relative to its folder, so a name that the
  // system accepts is never made too long by it. The folder's path is 4,089
  // characters from the tool's working folder, and 4,095 with the name.
  const Bytes data = random_bytes(3000, 34);
  put("game.1172", make_container(data, 0x72));
  std::string folder;
  int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  while (folder.size() < 4089) {
    const std::size_t room = 4089 - folder.size() - (folder.empty() ? 0 : 1);
    const std::string component(std::min<std::size_t>(room, 200), folder.size() < 3800 ? 'd' : 'e');
    folder += (folder.empty() ? "" : "/") + component;
    ASSERT_EQ(mkdirat(at, component.c_str(), 0755), 0);
    const int deeper = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = deeper;
    ASSERT_GE(at, 0);
  }
  ASSERT_EQ(folder.size(), 4089u);
  const std::string output = folder + "/g.bin";
  ScopedEnvironment none("TAVRELO_FAULTS", nullptr);
  for (int round = 0; round < 2; ++round) {  // new, then replaced
    const RunResult result = run_tool({"-d", "-f", "-o", output, "game.1172"}, "", dir.path());
    EXPECT_EQ(result.exit_status, 0) << round << result.err;
    EXPECT_EQ(read_at(at, "g.bin"), data) << round;
    EXPECT_EQ(list_at(at), std::vector<std::string>{"g.bin"}) << round;
  }
  close(at);
  EXPECT_EQ(std::system(("rm -rf '" + dir.file(std::string(200, 'd')) + "'").c_str()), 0);
}

TEST_F(FaultsTest, LinkAtTheOutputNameWhoseResolutionFailsIsToldWhy) {
  // Following a link at the output name may fail on the way; the reason is
  // the failure's own, never a made-up "no such file", and a read of the
  // link cut short by a signal is taken up again.
  const Bytes data = random_bytes(20000, 35);
  put("game.1172", make_container(data, 0x72));
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  struct Case {
    const char* recipe;
    bool to_nothing;     // the link leads to a name where nothing is yet
    const char* reason;  // "" for a success
  };
  const Case cases[] = {
      {"readlink:1:EINTR", false, ""},
      {"readlink:1:EIO", false, "cannot be replaced safely: Input/output error"},
      // The look at the name the link gives.
      {"lstat:2:EIO", false, "cannot be replaced safely: Input/output error"},
      {"readlink:1:EINTR", true, ""},
      {"readlink:1:EIO", true, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.recipe) + (c.to_nothing ? ", to nothing" : ""));
    put("sub/real.bin", EARLIER);
    std::remove(dir.file("sub/new.bin").c_str());
    std::remove(dir.file("game.bin").c_str());
    ASSERT_EQ(symlink(c.to_nothing ? "sub/new.bin" : "sub/real.bin", dir.file("game.bin").c_str()),
              0);
    const RunResult result = run({"-d", "-f", "game.1172"}, c.recipe);
    const bool done = *c.reason == '\0';
    EXPECT_EQ(result.exit_status, done ? 0 : 1);
    EXPECT_EQ(result.err,
              done ? std::string() : std::string("Tavrelo: game.bin: ") + c.reason + "\n");
    struct stat status {};
    ASSERT_EQ(lstat(dir.file("game.bin").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(file("sub/real.bin"), done && !c.to_nothing ? data : EARLIER);
    if (c.to_nothing && done) {
      EXPECT_EQ(file("sub/new.bin"), data);
      EXPECT_EQ(list_dir(dir.file("sub")), (std::vector<std::string>{"new.bin", "real.bin"}));
    } else {
      EXPECT_EQ(list_dir(dir.file("sub")), std::vector<std::string>{"real.bin"});
    }
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin", "sub"}));
  }
}

TEST_F(FaultsTest, DialoguesBackupIsACopyWhereTheFileGetsNoSecondName) {
  // The backup's link fails as on a file system without hard links: NAME~
  // is then a copy with the earlier file's permission bits, or, where those
  // cannot be given, it is not made, and the earlier file stays as it was.
  const Bytes data = random_bytes(20000, 36);
  put("game.1172", make_container(data, 0x72));
  for (const char* recipe : {"linkat:1:EPERM", "linkat:1:EPERM,fchmod:1:EIO"}) {
    SCOPED_TRACE(recipe);
    std::remove(dir.file("game.bin~").c_str());
    put("game.bin", EARLIER);
    ASSERT_EQ(chmod(dir.file("game.bin").c_str(), 0640), 0);
    const RunResult result = run({"game.1172"}, recipe);
    struct stat status {};
    if (std::string(recipe).find("fchmod") == std::string::npos) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "Tavrelo: game.bin: the earlier file is kept as game.bin~\n");
      EXPECT_EQ(file("game.bin"), data);
      EXPECT_EQ(file("game.bin~"), EARLIER);
      ASSERT_EQ(stat(dir.file("game.bin~").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0640u);
      EXPECT_EQ(list_dir(dir.path()),
                (std::vector<std::string>{"game.1172", "game.bin", "game.bin~"}));
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err,
                "Tavrelo: game.bin: cannot keep the earlier file as game.bin~: "
                "Input/output error\n");
      EXPECT_EQ(file("game.bin"), EARLIER);
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game.1172", "game.bin"}));
    }
  }
}

TEST_F(FaultsTest, InterruptionTheMomentAnOutputFileExistsRemovesIt) {
  // Without files that have no name the output is made under a name of its
  // own: beside its final name, or at that name itself where nothing can be
  // made beside it. An interruption the moment that file exists, before the
  // run could have told the interrupt handling about it, still removes it.
  const Bytes data = random_bytes(20000, 37);
  put("game.1172", make_container(data, 0x72));
  ScratchDir records;
  const std::string beside = "tmpfile:*:EOPNOTSUPP";
  const std::string in_place = beside + ",openat:*:EACCES";
  // The open that makes the file in place is the run's last.
  long opens = 0;
  {
    ScopedEnvironment count("TAVRELO_FAULTS_COUNT", records.file("counts").c_str());
    const RunResult counted = run({"-d", "game.1172"}, in_place);
    ASSERT_EQ(counted.exit_status, 0) << counted.err;
    const Bytes counted_calls = read_file(records.file("counts"));
    std::istringstream counts(std::string(counted_calls.begin(), counted_calls.end()));
    std::string function;
    long calls = 0;
    while (counts >> function >> calls) {
      if (function == "open") {
        opens = calls;
      }
    }
    ASSERT_GT(opens, 0);
    std::remove(dir.file("game.bin").c_str());
  }
  const std::string cases[] = {beside + ",openat:1:SIGINT-after",
                               in_place + ",open:" + std::to_string(opens) + ":SIGINT-after"};
  for (const std::string& recipe : cases) {
    SCOPED_TRACE(recipe);
    const std::string log = records.file("fired");
    std::remove(log.c_str());
    ScopedEnvironment fired("TAVRELO_FAULTS_LOG", log.c_str());
    const RunResult result = run({"-d", "game.1172"}, recipe);
    EXPECT_EQ(result.exit_status, 130);
    const Bytes said = read_file(log);
    EXPECT_NE(std::string(said.begin(), said.end()).find("SIGINT-after"), std::string::npos);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"game.1172"});
  }
}

// A rebuild over the image writes its index in full beside the old one,
// then places the image and the index together: killed between the two,
// the next rebuild finishes the swap; killed before the image moved, the
// pending index is stale and dropped; Ctrl-C between them waits for both.
TEST_F(FaultsTest, ARebuildCutShortBetweenImageAndIndexLeavesAFolderThatRebuilds) {
  const Bytes data = random_bytes(3000, 41);
  const Bytes image =
      concat(concat(bytes_of("abc"), make_container(structured_bytes(4000), 0x72)), data);
  const std::string folder = "game.img.extracted";
  const std::string pending = folder + "/index.json.pending";
  struct Case {
    const char* fault;    // the fault at the image's rename or the index's
    int status;           // of the run cut short
    bool image_replaced;  // by the run cut short
    const char* notice;   // of the next rebuild
  };
  const Case cases[] = {
      {"rename:1:SIGKILL", 128 + SIGKILL, true,
       "Tavrelo: game.img.extracted: an interrupted rebuild is finished: its index brought up "
       "to date\n"},
      {"renameat:1:SIGKILL", 128 + SIGKILL, false, ""},
      {"rename:1:SIGINT", 130, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::remove(dir.file("game.img").c_str());
    for (const std::string& name : list_dir(dir.file(folder))) {
      std::remove(dir.file(folder + "/" + name).c_str());
    }
    rmdir(dir.file(folder).c_str());
    put("game.img", image);
    ASSERT_EQ(run({"-x", "game.img"}, "").exit_status, 0);
    const std::string edited_file = folder + "/0x00000003.1172.bin";
    Bytes edited = file(edited_file);
    edited.push_back('!');
    put(edited_file, edited);
    const Bytes index_before = file(folder + "/index.json");

    const RunResult cut = run({"--rebuild", "-f", folder}, c.fault);
    EXPECT_EQ(cut.exit_status, c.status) << cut.err;
    EXPECT_EQ(file("game.img") != image, c.image_replaced);
    const RunResult next = run({"--rebuild", "-f", folder}, "");
    EXPECT_EQ(next.exit_status, 0);
    EXPECT_EQ(next.err, c.notice);
    EXPECT_FALSE(exists(pending));
    // Whichever way, the folder describes the image: extracted again over
    // itself, it is unedited, and it holds the edit.
    EXPECT_NE(file(folder + "/index.json"), index_before);
    const RunResult again = run({"-x", "-f", "game.img"}, "");
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(file(edited_file), edited);
  }
}

}  // namespace
