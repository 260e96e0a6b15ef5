// The pool behind -j: everything done once, results handed on in order
// whatever order the work ends in, waits for an earlier piece honoured, and
// never more at once than the run's budget, nested work included.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/jobs.h"

namespace {

// Keeps the most pieces of work seen running at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    const int running = ++now;
    int seen = most.load();
    while (running > seen && !most.compare_exchange_weak(seen, running)) {
    }
  }
  void leave() { --now; }
};

// Work whose length varies, so that later pieces often end first.
void busy(std::size_t index) {
  std::this_thread::sleep_for(std::chrono::milliseconds((index * 7) % 5));
}

class JobsTest : public ::testing::Test {
 protected:
  ~JobsTest() override { set_job_count(1); }
};

TEST_F(JobsTest, ResultsComeInOrderAndEveryPieceOnce) {
  for (const std::size_t jobs : {1u, 2u, 4u, 16u}) {
    set_job_count(jobs);
    for (const std::size_t count : {0u, 1u, 3u, 40u}) {
      std::vector<int> runs(count, 0);
      std::vector<std::size_t> order;
      std::mutex lock;
      Concurrency concurrency;
      run_jobs(
          count,
          [&](std::size_t i) {
            concurrency.enter();
            busy(i);
            std::lock_guard<std::mutex> held(lock);
            ++runs[i];
            concurrency.leave();
          },
          [&](std::size_t i) {
            std::lock_guard<std::mutex> held(lock);
            order.push_back(i);
          });
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i < count; ++i) {
        expected.push_back(i);
        EXPECT_EQ(runs[i], 1) << jobs << " jobs, piece " << i;
      }
      EXPECT_EQ(order, expected) << jobs << " jobs, " << count << " pieces";
      EXPECT_LE(concurrency.most.load(), static_cast<int>(jobs));
    }
  }
}

TEST_F(JobsTest, APieceThatWaitsForAnEarlierOneStartsAfterIt) {
  set_job_count(8);
  constexpr std::size_t COUNT = 24;
  std::vector<std::vector<std::size_t>> after(COUNT);
  // Every third piece waits for the two before it, of which one is slow.
  for (std::size_t i = 3; i < COUNT; i += 3) {
    after[i] = {i - 2, i - 1};
  }
  std::vector<std::atomic<bool>> done(COUNT);
  std::atomic<int> early{0};
  run_jobs(
      COUNT,
      [&](std::size_t i) {
        for (const std::size_t before : after[i]) {
          if (!done[before]) {
            ++early;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 2 ? 20 : 1));
        done[i] = true;
      },
      [](std::size_t) {}, after);
  EXPECT_EQ(early.load(), 0);
}

TEST_F(JobsTest, NestedWorkSharesTheBudget) {
  set_job_count(4);
  Concurrency concurrency;
  std::atomic<int> inner_done{0};
  run_jobs(
      6,
      [&](std::size_t) {
        // Each outer piece holds its thread while its inner pieces run.
        run_jobs(
            10,
            [&](std::size_t j) {
              concurrency.enter();
              busy(j);
              ++inner_done;
              concurrency.leave();
            },
            [](std::size_t) {});
      },
      [](std::size_t) {});
  EXPECT_EQ(inner_done.load(), 60);
  EXPECT_LE(concurrency.most.load(), 4);
}

TEST_F(JobsTest, AThreadOutOfWorkGivesItsPlaceToWorkStillGoing) {
  // -j 2 over a small FILE and a large image: once the small one is done,
  // its thread helps with the image's containers, whichever of the two
  // threads had it, and whether the image's containers started before or
  // after; never more than two at once.
  set_job_count(2);
  for (const bool small_first : {true, false}) {
    SCOPED_TRACE(small_first ? "the small one first" : "the large one first");
    Concurrency concurrency;
    std::atomic<int> inner_done{0};
    run_jobs(
        2,
        [&](std::size_t i) {
          if ((i == 0) == small_first) {
            return;
          }
          run_jobs(
              40,
              [&](std::size_t) {
                concurrency.enter();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                ++inner_done;
                concurrency.leave();
              },
              [](std::size_t) {});
        },
        [](std::size_t) {});
    EXPECT_EQ(inner_done.load(), 40);
    EXPECT_EQ(concurrency.most.load(), 2);
  }
}

TEST_F(JobsTest, AnExceptionEndsItsRunAndReachesTheCaller) {
  // Thrown on whichever thread: the results before it are handed on in
  // order, none from it on, the earliest is thrown again to the caller once
  // all is done, and the pool works on as before, its budget whole.
  struct Case {
    const char* what;
    std::vector<std::size_t> work_throws;  // in the order they throw
    std::size_t finished_throws;           // 40: never
    std::size_t first;                     // the one the caller gets
  };
  const Case cases[] = {
      {"one work", {13}, 40, 13},
      {"a later work first", {20, 13}, 40, 13},
      {"a hand-on", {}, 13, 13},
      {"the first work", {0}, 40, 0},
  };
  set_job_count(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::size_t> handed;
    std::atomic<bool> later_thrown{c.work_throws.size() < 2};
    std::string caught;
    try {
      run_jobs(
          40,
          [&](std::size_t i) {
            busy(i);
            for (std::size_t k = 0; k < c.work_throws.size(); ++k) {
              if (c.work_throws[k] != i) {
                continue;
              }
              if (k > 0) {
                // The earlier one in order throws only after the later one.
                while (!later_thrown.load()) {
                  std::this_thread::yield();
                }
              } else {
                later_thrown = true;
              }
              throw std::runtime_error("work " + std::to_string(i));
            }
          },
          [&](std::size_t i) {
            if (i == c.finished_throws) {
              throw std::runtime_error("hand-on " + std::to_string(i));
            }
            handed.push_back(i);
          });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < c.first; ++i) {
      expected.push_back(i);
    }
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(caught,
              (c.finished_throws == c.first ? "hand-on " : "work ") + std::to_string(c.first));
    Concurrency concurrency;
    std::atomic<int> after{0};
    run_jobs(
        40,
        [&](std::size_t i) {
          concurrency.enter();
          busy(i + 1);
          ++after;
          concurrency.leave();
        },
        [](std::size_t) {});
    EXPECT_EQ(after.load(), 40);
    EXPECT_LE(concurrency.most.load(), 4);
  }
}

TEST_F(JobsTest, AnExceptionOfNestedWorkReachesTheWorkThatStartedIt) {
  set_job_count(4);
  std::atomic<int> caught{0};
  run_jobs(
      6,
      [&](std::size_t) {
        try {
          run_jobs(
              10,
              [&](std::size_t j) {
                busy(j);
                if (j == 7) {
                  throw std::bad_alloc();
                }
              },
              [](std::size_t) {});
        } catch (const std::bad_alloc&) {
          ++caught;
        }
      },
      [](std::size_t) {});
  EXPECT_EQ(caught.load(), 6);
}

TEST_F(JobsTest, EveryThreadWorksInTheContextOfTheCaller) {
  // What a piece of work set for itself (the holder of its lines) holds for
  // the nested work it splits over threads too, its hand-on included, on
  // whichever thread each part runs.
  set_job_count(8);
  int contexts[6] = {};
  std::atomic<int> wrong{0};
  std::atomic<int> seen{0};
  run_jobs(
      6,
      [&](std::size_t i) {
        void* const outer = set_job_context(&contexts[i]);
        run_jobs(
            10,
            [&](std::size_t j) {
              busy(j);
              wrong += job_context() != &contexts[i];
              ++seen;
            },
            [&](std::size_t) {
              wrong += job_context() != &contexts[i];
              ++seen;
            });
        set_job_context(outer);
      },
      [&](std::size_t) { wrong += job_context() != nullptr; });
  EXPECT_EQ(seen.load(), 120);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(job_context(), nullptr);
}

}  // namespace
