#include "process/jobs.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "process/cores.h"
#include "process/interrupts.h"

namespace {

// Threads beyond the ones at work that the run may still start: a budget
// of job_count() in all, of which every caller of run_jobs holds one.
std::atomic<std::size_t> jobs_wanted{1};
std::atomic<std::size_t> spare_threads{0};

// Takes one thread from the budget if there is one.
bool take_spare_thread() {
  std::size_t spare = spare_threads.load();
  while (spare > 0) {
    if (spare_threads.compare_exchange_weak(spare, spare - 1)) {
      return true;
    }
  }
  return false;
}

void give_back_spare_thread() {
  spare_threads.fetch_add(1);
}

// The job context of the work the calling thread does.
thread_local void* current_context = nullptr;

// While it lives, the calling thread works in @p context.
class InContext {
 public:
  explicit InContext(void* context) : outer_(current_context) { current_context = context; }
  ~InContext() { current_context = outer_; }
  InContext(const InContext&) = delete;
  InContext& operator=(const InContext&) = delete;

 private:
  void* outer_;
};

}  // namespace

void set_job_count(std::size_t jobs) {
  jobs_wanted = jobs == 0 ? 1 : jobs;
  spare_threads = jobs_wanted - 1;
}

std::size_t job_count() {
  return jobs_wanted;
}

void* job_context() {
  return current_context;
}

void* set_job_context(void* context) {
  void* const before = current_context;
  current_context = context;
  return before;
}

std::size_t cores_available() {
  const std::size_t cores = affinity_cores();
  if (cores > 0) {
    return cores;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void run_jobs(std::size_t count, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finished,
              const std::vector<std::vector<std::size_t>>& after, std::size_t ahead) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> done(count, false);
  std::size_t next_to_start = 0;
  std::size_t next_to_finish = 0;
  std::mutex finishing;  // finished() calls one at a time, in order
  // Every thread works in the caller's context, so that what the caller
  // set for its work holds on whichever thread does a part of it.
  void* const context = current_context;

  // Each thread takes the next piece of work in order until none is left.
  // A piece that waits for an earlier one waits for work that started
  // before it, which waits for nothing later: no thread can wait forever.
  const auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> held(lock);
        if (next_to_start >= count) {
          return;
        }
        index = next_to_start++;
        if (ahead > 0) {
          // The work at next_to_finish has started already and waits for
          // nothing later, so this wait ends.
          changed.wait(held, [&] { return index < next_to_finish + ahead; });
        }
        if (index < after.size()) {
          for (const std::size_t before : after[index]) {
            if (before < index) {
              changed.wait(held, [&] { return static_cast<bool>(done[before]); });
            }
          }
        }
      }
      work(index);
      {
        std::lock_guard<std::mutex> held(lock);
        done[index] = true;
      }
      changed.notify_all();
      // Whoever finds the next result ready hands it on; the others go on.
      std::unique_lock<std::mutex> turn(finishing, std::try_to_lock);
      while (turn.owns_lock()) {
        for (;;) {
          std::size_t ready = 0;
          {
            std::lock_guard<std::mutex> held(lock);
            if (next_to_finish >= count || !done[next_to_finish]) {
              break;
            }
            ready = next_to_finish;
          }
          finished(ready);
          {
            std::lock_guard<std::mutex> held(lock);
            ++next_to_finish;
          }
          changed.notify_all();
        }
        turn.unlock();
        // A result that became ready after the check but before the unlock
        // would wait for the next finisher: look once more.
        std::lock_guard<std::mutex> held(lock);
        if (next_to_finish < count && done[next_to_finish]) {
          turn = std::unique_lock<std::mutex>(finishing, std::try_to_lock);
        }
      }
    }
  };

  std::vector<std::thread> helpers;
  while (helpers.size() + 1 < count && take_spare_thread()) {
    helpers.emplace_back([&worker, context] {
      const WorkerSignals leave_to_the_caller;
      const InContext in_context(context);
      worker();
    });
  }
  worker();
  for (std::thread& helper : helpers) {
    helper.join();
    give_back_spare_thread();
  }
  // Whatever is still to be handed on (work done by a helper that found
  // the finishing taken) goes now, in order.
  std::lock_guard<std::mutex> turn(finishing);
  while (next_to_finish < count) {
    finished(next_to_finish++);
  }
}
