// A failure told through the messages is a failure of the work it is told
// in: held for its turn, passed on at once, split over threads or nested in
// the work around it. Every test holds its lines in an outermost holder that
// is never released, so nothing reaches the test's own streams.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "convert/messages.h"
#include "process/jobs.h"

namespace {

struct Said {
  const char* what;
  std::function<void()> say;
  bool failure;
};

TEST(MessagesCarryTheStatus, OnlyAFailureToldFailsTheWork) {
  const Said cases[] = {
      {"report", [] { report("game.1172", "cannot open"); }, true},
      {"report_errno", [] { report_errno("game.1172", "cannot open", 2); }, true},
      {"report_read_error", [] { report_read_error("game.1172", "error reading", 0); }, true},
      {"report_run", [] { report_run("error writing standard output"); }, true},
      {"report_text", [] { report_text("Tavrelo: game.1172: not whole\n"); }, true},
      {"warn", [] { warn("game.1172", "trailing data"); }, false},
      {"notice", [] { notice("game.1172", "kept"); }, false},
      {"inform", [] { inform("game.1172 -> game.bin"); }, false},
      {"tell", [] { tell("game.1172: OK"); }, false},
      {"list_row", [] { list_row("%s", "row"); }, false},
  };
  for (const Said& c : cases) {
    HeldMessages held;
    {
      const HoldMessages hold(held);
      c.say();
    }
    EXPECT_EQ(held.failed(), c.failure) << c.what;
  }
}

TEST(MessagesCarryTheStatus, AWatchThatPassesLinesOnStillKeepsTheFailure) {
  HeldMessages outermost;
  const HoldMessages hold_outermost(outermost);
  HeldMessages watched(false);
  {
    const HoldMessages hold(watched);
    report("game.1172", "cannot open");
  }
  EXPECT_TRUE(watched.failed());
  // Passed on at once, failure and all, to the work around it.
  EXPECT_TRUE(outermost.failed());
}

TEST(MessagesCarryTheStatus, AHeldFailureFailsTheWorkAroundItWhenReleased) {
  HeldMessages file;
  const HoldMessages hold_file(file);
  HeldMessages container;
  {
    const HoldMessages hold(container);
    warn("game.img@0x00000000", "trailing data");
    report("game.img@0x00000010", "error reading");
  }
  EXPECT_TRUE(container.failed());
  EXPECT_FALSE(file.failed());  // held for its turn, not yet told
  container.release();
  EXPECT_TRUE(file.failed());

  HeldMessages warned_only;
  HeldMessages quiet;
  {
    const HoldMessages hold_quiet(quiet);
    {
      const HoldMessages hold(warned_only);
      warn("game.img@0x00000020", "trailing data");
    }
    warned_only.release();
  }
  EXPECT_FALSE(quiet.failed());
}

TEST(MessagesCarryTheStatus, AFailureToldOnAnotherThreadOfTheWorkFailsIt) {
  set_job_count(4);
  const std::size_t count = 8;
  HeldMessages held;
  {
    const HoldMessages hold(held);
    run_jobs(
        count,
        [](std::size_t i) {
          if (i == count - 1) {
            report("game.img", "the last piece failed");
          }
        },
        [](std::size_t) {});
  }
  set_job_count(1);
  EXPECT_TRUE(held.failed());
}

}  // namespace
