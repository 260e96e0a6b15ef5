// The progress line's rules on a clock and a terminal of the test's own:
// when it shows, what it says, how it fits, and how the lines of parts of
// the work count into one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "convert/progress.h"

namespace {

// ---- A clock and a terminal of the test's own --------------------------------

std::atomic<std::int64_t> fake_now{0};
std::atomic<std::size_t> fake_columns{200};
std::mutex screen_lock;
std::vector<std::string> screen;  // each line drawn, "<erased>" for an erase

std::int64_t now_ms() {
  return fake_now;
}
bool available() {
  return true;
}
std::size_t columns() {
  return fake_columns;
}
void draw(const std::string& text) {
  const std::lock_guard<std::mutex> held(screen_lock);
  screen.push_back(text);
}
void erase() {
  const std::lock_guard<std::mutex> held(screen_lock);
  screen.push_back("<erased>");
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgressSeams seams;
    seams.now_ms = now_ms;
    seams.available = available;
    seams.columns = columns;
    seams.draw = draw;
    seams.erase = erase;
    seams.wait_tick_ms = 5;
    set_progress_seams(seams);
    enable_progress(true);
    fake_now = 100000;
    fake_columns = 200;
    const std::lock_guard<std::mutex> held(screen_lock);
    screen.clear();
  }
  void TearDown() override { set_progress_seams(ProgressSeams{}); }

  static void at(std::int64_t ms) { fake_now = 100000 + ms; }

  static std::vector<std::string> drawn() {
    const std::lock_guard<std::mutex> held(screen_lock);
    return screen;
  }
  static std::string last_drawn() {
    const std::lock_guard<std::mutex> held(screen_lock);
    for (auto line = screen.rbegin(); line != screen.rend(); ++line) {
      if (*line != "<erased>") {
        return *line;
      }
    }
    return "";
  }
  // Waits (in real time, a little) until a line holding @p text is drawn.
  static bool drawn_soon(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (last_drawn().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

constexpr std::uint64_t MB = 1000 * 1000;

// ---- The clock ------------------------------------------------------------------

TEST_F(ProgressTest, NothingShowsBeforeASecondOfWorkAndThenTheFiguresOfThePass) {
  ProgressLine line("level.raw", static_cast<std::int64_t>(100 * MB));
  at(400);
  line.update(40 * MB);
  at(999);
  line.update(50 * MB);
  EXPECT_TRUE(drawn().empty());
  at(1000);
  line.update(50 * MB);
  EXPECT_EQ(last_drawn(), "level.raw: 50% of 95.4 MiB, 47.7 MiB/s, 1 s left");
  // At most ten times a second.
  at(1050);
  line.update(60 * MB);
  EXPECT_EQ(drawn().size(), 1u);
}

TEST_F(ProgressTest, TimeAtTheMenuIsNotWorkAndASecondPassHasItsOwnRate) {
  // Plain data is staged in 0.2 s, the menu waits 5 s, then the packing
  // reads the staging copy from its start at 50 MB a second.
  ProgressLine line("level.raw", static_cast<std::int64_t>(100 * MB));
  at(200);
  line.update(100 * MB);
  {
    const ProgressPause menu;
    at(5200);
    line.update(100 * MB);  // nothing is drawn while the user is asked
  }
  at(5210);
  line.update(MB / 2);  // the packing's first read: a new pass
  EXPECT_TRUE(drawn().empty()) << last_drawn();
  at(6210);
  line.update(50 * MB);
  // Before the clock stopped at the menu, this said 8.4% a second at best.
  EXPECT_EQ(last_drawn(), "level.raw: 50% of 95.4 MiB, 47.7 MiB/s, 1 s left");
}

TEST_F(ProgressTest, APauseErasesTheLine) {
  ProgressLine line("big.1172", -1);
  at(1500);
  line.update(3 * MB);
  EXPECT_EQ(last_drawn(), "big.1172: 2.9 MiB read, 1.9 MiB/s");
  {
    const ProgressPause prompt;
    EXPECT_EQ(drawn().back(), "<erased>");
  }
}

// ---- What it says -----------------------------------------------------------------

TEST_F(ProgressTest, AStepIsNamedWithItsCountAndAWaitWithItsTimeSoFar) {
  ProgressLine line("game.img.extracted", -1);
  line.phase("packing", -1);
  line.count(3, 12, "files");
  at(1500);
  line.add(0);
  EXPECT_EQ(last_drawn(), "game.img.extracted: packing, 3 of 12 files");
  {
    // A packer tells nothing until it returns: the line is redrawn all the
    // same, with the time it has taken so far.
    const ProgressWait zopfli("zopfli 15");
    at(4000);
    EXPECT_TRUE(drawn_soon("game.img.extracted: packing, 3 of 12 files, zopfli 15, 3 s so far"))
        << last_drawn();
    at(65000);
    EXPECT_TRUE(drawn_soon("zopfli 15, 1 min 04 s so far")) << last_drawn();
  }
  line.phase("copying", static_cast<std::int64_t>(10 * MB));
  at(65600);
  line.add(5 * MB);
  EXPECT_EQ(last_drawn(), "game.img.extracted: copying, 50% of 9.5 MiB, 7.9 MiB/s, 1 s left");
}

TEST_F(ProgressTest, AWaitBeforeAnyByteIsCountedShowsNoShareOfNothing) {
  // --smallest reads the file into memory and packs it three times: no
  // share to show, only the time it takes.
  ProgressLine line("level.raw", static_cast<std::int64_t>(3 * MB));
  const ProgressWait packing("the smallest of three packers");
  at(2400);
  EXPECT_TRUE(drawn_soon("level.raw: the smallest of three packers, 2 s so far")) << last_drawn();
}

TEST_F(ProgressTest, QuietRunsDrawNothing) {
  enable_progress(false);
  ProgressLine line("level.raw", 1000);
  at(5000);
  line.update(10);
  const ProgressWait waiting("zopfli 15");
  EXPECT_TRUE(drawn().empty());
}

// ---- One line for the run -----------------------------------------------------------

TEST_F(ProgressTest, LinesUnderALineCountIntoItOnceAndDrawNothing) {
  ProgressLine run("files", 3000);
  {
    ProgressLine first("a.1172", 1000);
    first.update(1000);
    first.update(200);  // a second pass over a staging copy counts no more
    first.update(1000);
  }
  std::thread other([&run] {
    const ProgressFeed counted_into(&run);
    ProgressLine second("b.1172", 2000);
    second.update(500);
  });
  other.join();
  run.count(1, 2, "done");
  at(1500);
  run.add(0);
  const std::vector<std::string> lines = drawn();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "files: 1 of 2 done, 50% of 2.9 KiB, 1000 bytes/s, 2 s left");
}

TEST_F(ProgressTest, ALineMadeWhileAnotherStandsForTheRunDrawsNothing) {
  ProgressLine run("files", 100);
  std::thread other([] {
    ProgressLine alone("c.1172", 100);  // no ProgressFeed: counted nowhere
    fake_now = fake_now + 2000;
    alone.update(50);
  });
  other.join();
  EXPECT_TRUE(drawn().empty()) << last_drawn();
}

TEST_F(ProgressTest, TheLineIsErasedWhenItsWorkEnds) {
  {
    ProgressLine line("level.raw", 100);
    at(2000);
    line.update(10);
  }
  const std::vector<std::string> lines = drawn();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "<erased>");
}

// ---- Fitting the terminal ------------------------------------------------------------

TEST(ProgressFit, ALongNameIsShortenedInItsMiddleNeverTheFigures) {
  const std::string figures = "45% of 95.4 MiB, 12.3 MiB/s, 4 s left";
  struct Case {
    std::string name;
    std::size_t columns;
    std::string line;
  };
  const std::string long_name = "roms/" + std::string(60, 'a') + "/the-game-image.img";
  const Case cases[] = {
      {"game.img", 80, "game.img: " + figures},
      // 79 characters exactly fit 80 columns; one more shortens the name.
      {std::string(40, 'n'), 80, std::string(40, 'n') + ": " + figures},
      {std::string(41, 'n'), 80,
       std::string(19, 'n') + "..." + std::string(18, 'n') + ": " + figures},
      {long_name, 80, "roms/aaaaaaaaaaaaaa...the-game-image.img: " + figures},
      // No room for a name: the figures alone, and cut only where they
      // alone are wider.
      {long_name, 45, figures},
      {long_name, 20, figures.substr(0, 19)},
  };
  for (const Case& c : cases) {
    const std::string line = fitted_progress_line(c.name, figures, c.columns);
    EXPECT_EQ(line, c.line) << c.name << " at " << c.columns;
    EXPECT_LE(line.size(), c.columns - 1);
  }
  // A character of several bytes is never cut in two.
  std::string accented;
  for (int i = 0; i < 40; ++i) {
    accented += "\xc3\xa9";  // é
  }
  const std::string fitted = fitted_progress_line(accented, figures, 60);
  const std::size_t cut = fitted.find("...");
  ASSERT_NE(cut, std::string::npos) << fitted;
  EXPECT_EQ(cut % 2, 0u) << fitted;
  EXPECT_EQ((fitted.find(": ") - cut - 3) % 2, 0u) << fitted;
}

}  // namespace
