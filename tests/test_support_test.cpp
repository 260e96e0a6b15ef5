// The test support itself, where a fault of its own would hide one of the
// tool's or fail a test for nothing: a changed environment comes back as it
// was, and a run without privileges starts, as nobody, from wherever the
// build folder lies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// The value of @p value as a test shows it: quoted, or "unset".
std::string shown(const char* value) {
  return value != nullptr ? "\"" + std::string(value) + "\"" : "unset";
}

TEST(ScopedEnvironment, PutsBackWhatWasThereBefore) {
  const char* const NAME = "TAVRELO_TEST_SCOPED_VARIABLE";
  struct Case {
    const char* before;  // null: not set
    const char* during;  // null: removed
  };
  const Case cases[] = {
      {nullptr, "1"}, {nullptr, nullptr}, {"earlier", "1"}, {"earlier", nullptr}, {"", "1"},
  };
  for (const auto& c : cases) {
    const std::string what = shown(c.before) + " then " + shown(c.during);
    if (c.before != nullptr) {
      setenv(NAME, c.before, 1);
    } else {
      unsetenv(NAME);
    }
    {
      ScopedEnvironment variable(NAME, c.during);
      EXPECT_EQ(shown(std::getenv(NAME)), shown(c.during)) << what;
    }
    EXPECT_EQ(shown(std::getenv(NAME)), shown(c.before)) << what;
  }
  unsetenv(NAME);
}

TEST(Unprivileged, AFolderOnlyItsOwnerMayEnterIsNamedAsTheReasonToSkip) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a run without privileges stays the user's own unless the tests run as root";
  }
  ScratchDir dir;  // made with mode 0700
  EXPECT_EQ(why_not_unprivileged(dir.path()),
            "a user without privileges cannot enter " + dir.path());
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(why_not_unprivileged(dir.path()), "");
}

TEST(Unprivileged, ARunIsNobodysAndTheFaultInjectorReachesIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a run without privileges stays the user's own unless the tests run as root";
  }
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string why_not = why_not_unprivileged(dir.path());
  if (!why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  RunLimits unprivileged;
  unprivileged.unprivileged = true;
  // A file that only root may read: nobody is refused it.
  write_file(dir.file("game.1172"), make_container(bytes_of("data"), 0x72));
  ASSERT_EQ(chmod(dir.file("game.1172").c_str(), 0600), 0);
  const RunResult refused = run_tool({"-t", "game.1172"}, "", dir.path(), unprivileged);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "Tavrelo: game.1172: cannot open: Permission denied\n");
#ifdef TAVRELO_FAULTS_LIBRARY
  // The injector that the test preloads from the build folder is loaded
  // from its copy, and its fault fires.
  ASSERT_EQ(chmod(dir.file("game.1172").c_str(), 0644), 0);
  ScopedEnvironment preload("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY);
  ScopedEnvironment faults("TAVRELO_FAULTS", "read:1:EIO");
  const std::string options =
      std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // A sanitized tool would refuse to start with the injector loaded first.
  ScopedEnvironment asan("ASAN_OPTIONS", (options + ":verify_asan_link_order=0").c_str());
  const RunResult failed = run_tool({"-t", "game.1172"}, "", dir.path(), unprivileged);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.err, "Tavrelo: game.1172: error reading input: Input/output error\n");
#endif
}

}  // namespace
