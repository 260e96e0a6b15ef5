#include "process/jobs.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "process/cores.h"
#include "process/interrupts.h"

namespace {

// One call of run_jobs: its work, how far it has come, and the threads that
// work for it besides its caller.
struct Run {
  Run(std::size_t pieces, const std::function<void(std::size_t)>& each,
      const std::function<void(std::size_t)>& handing,
      const std::vector<std::vector<std::size_t>>& waits, std::size_t at_most_ahead, Run* outer,
      void* caller_context)
      : count(pieces),
        work(each),
        finished(handing),
        after(waits),
        ahead(at_most_ahead),
        parent(outer),
        context(caller_context),
        done(pieces, false),
        first_thrown(pieces) {}

  const std::size_t count;
  const std::function<void(std::size_t)>& work;
  const std::function<void(std::size_t)>& finished;
  const std::vector<std::vector<std::size_t>>& after;
  const std::size_t ahead;
  Run* const parent;    ///< the run whose work called this one; null for none
  void* const context;  ///< the caller's job context, handed to every thread that works for it

  // Under lock:
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> done;  ///< work i has ended (or was passed over)
  std::size_t next_to_start = 0;
  std::size_t next_to_finish = 0;
  std::size_t starting = 0;        ///< helpers started that have not yet asked for work
  std::size_t first_thrown;        ///< the earliest work (or finished) that threw; count for none
  std::exception_ptr thrown;       ///< what it threw
  std::vector<std::size_t> order;  ///< a test's order of taking work; empty for 0, 1, 2, ...

  std::mutex finishing;  ///< finished() calls one at a time, in order

  // Under pool_lock:
  std::vector<std::thread> helpers;  ///< started for this run, joined by its caller
  std::size_t visitors = 0;          ///< threads other than the caller still inside the run
};

// The budget of the whole run: threads beyond the ones at work that may
// still start, of which every caller of run_jobs holds one, and the runs
// whose work has not all started, which a thread given back may join.
std::mutex pool_lock;
std::condition_variable pool_changed;  // a thread left a run, or a run came to want threads
std::atomic<std::size_t> jobs_wanted{1};
std::size_t spare_threads = 0;  // under pool_lock
std::vector<Run*> wanting;      // under pool_lock; the latest last

// The run whose work the calling thread does, and that work's context.
thread_local Run* current_run = nullptr;
thread_local void* current_context = nullptr;

// While it lives, the calling thread works for @p run, in its context.
class WorkingFor {
 public:
  explicit WorkingFor(Run& run) : outer_run_(current_run), outer_context_(current_context) {
    current_run = &run;
    current_context = run.context;
  }
  ~WorkingFor() {
    current_run = outer_run_;
    current_context = outer_context_;
  }
  WorkingFor(const WorkingFor&) = delete;
  WorkingFor& operator=(const WorkingFor&) = delete;

 private:
  Run* outer_run_;
  void* outer_context_;
};

// How much of @p run's work nobody has taken yet. Under its lock.
std::size_t unclaimed(const Run& run) {
  const std::size_t end = run.first_thrown < run.count ? run.first_thrown : run.count;
  const std::size_t left = run.next_to_start < end ? end - run.next_to_start : 0;
  return left > run.starting ? left - run.starting : 0;
}

// Takes the next work of @p run into @p index; false when none is left.
// @p helper_starts: the first ask of a helper started for it.
bool take(Run& run, std::size_t& index, bool helper_starts = false) {
  const std::lock_guard<std::mutex> held(run.lock);
  if (helper_starts) {
    --run.starting;
  }
  if (run.next_to_start >= run.count || run.next_to_start >= run.first_thrown) {
    return false;
  }
  index = run.order.empty() ? run.next_to_start : run.order[run.next_to_start];
  ++run.next_to_start;
  return true;
}

// Keeps the earliest exception of @p run; nothing starts after it. Under
// its lock.
void note_thrown(Run& run, std::size_t index) {
  if (index < run.first_thrown) {
    run.first_thrown = index;
    run.thrown = std::current_exception();
  }
}

// Hands on the results of @p run that are ready, in order. Whoever finds
// the next result ready hands it on; the others go on.
void hand_on(Run& run) {
  std::unique_lock<std::mutex> turn(run.finishing, std::try_to_lock);
  while (turn.owns_lock()) {
    for (;;) {
      std::size_t ready = 0;
      {
        const std::lock_guard<std::mutex> held(run.lock);
        if (run.next_to_finish >= run.first_thrown || !run.done[run.next_to_finish]) {
          break;
        }
        ready = run.next_to_finish;
      }
      bool threw = false;
      try {
        run.finished(ready);
      } catch (...) {
        const std::lock_guard<std::mutex> held(run.lock);
        note_thrown(run, ready);
        threw = true;
      }
      {
        const std::lock_guard<std::mutex> held(run.lock);
        if (!threw) {
          ++run.next_to_finish;
        }
      }
      run.changed.notify_all();
    }
    turn.unlock();
    // A result that became ready after the check but before the unlock
    // would wait for the next finisher: look once more.
    const std::lock_guard<std::mutex> held(run.lock);
    if (run.next_to_finish < run.first_thrown && run.done[run.next_to_finish]) {
      turn = std::unique_lock<std::mutex>(run.finishing, std::try_to_lock);
    }
  }
}

// Does work @p index of @p run, taken by the calling thread, once what it
// waits for is done, then hands on what is ready. Work that an exception
// before it has made pointless is passed over.
void do_work(Run& run, std::size_t index) {
  const WorkingFor working(run);
  bool pass_over = false;
  {
    std::unique_lock<std::mutex> held(run.lock);
    if (run.ahead > 0) {
      // The work at next_to_finish has started already and waits for
      // nothing later, so this wait ends.
      run.changed.wait(held, [&] {
        return index < run.next_to_finish + run.ahead || index >= run.first_thrown;
      });
    }
    if (index < run.after.size()) {
      for (const std::size_t before : run.after[index]) {
        if (before < index) {
          run.changed.wait(held, [&] { return static_cast<bool>(run.done[before]); });
        }
      }
    }
    pass_over = index >= run.first_thrown;
  }
  if (!pass_over) {
    try {
      run.work(index);
    } catch (...) {
      const std::lock_guard<std::mutex> held(run.lock);
      note_thrown(run, index);
    }
  }
  {
    const std::lock_guard<std::mutex> held(run.lock);
    run.done[index] = true;
  }
  run.changed.notify_all();
  hand_on(run);
}

void start_helpers();

// A thread started for @p run: it works for it until no work is left,
// then gives its place in the budget back at once, to a run that can use
// it, rather than keep it until its run ends.
void help(Run& run) {
  {
    const WorkerSignals leave_to_the_caller;
    std::size_t index = 0;
    for (bool first = true; take(run, index, first); first = false) {
      do_work(run, index);
    }
  }
  const std::lock_guard<std::mutex> pool(pool_lock);
  --run.visitors;
  ++spare_threads;
  start_helpers();
  pool_changed.notify_all();
}

// Starts a thread for @p run with a spare place of the budget, which is
// taken; false (the place kept spare) when the system starts none. Under
// pool_lock.
bool start_helper(Run& run) {
  {
    const std::lock_guard<std::mutex> held(run.lock);
    ++run.starting;
  }
  try {
    run.helpers.emplace_back([&run] { help(run); });
  } catch (const std::exception&) {
    // No thread now (no memory for its stack, a limit of threads): the
    // run goes on with the threads it has.
    const std::lock_guard<std::mutex> held(run.lock);
    --run.starting;
    return false;
  }
  --spare_threads;
  ++run.visitors;
  return true;
}

// Gives the spare places of the budget to the latest runs that have work
// nobody has taken. Under pool_lock.
void start_helpers() {
  for (auto candidate = wanting.rbegin(); candidate != wanting.rend() && spare_threads > 0;) {
    Run& run = **candidate;
    bool more = false;
    {
      const std::lock_guard<std::mutex> held(run.lock);
      more = unclaimed(run) > 0;
    }
    if (!more) {
      ++candidate;
    } else if (!start_helper(run)) {
      return;
    }
  }
}

// Whether @p inner was started by work of @p outer, at any depth.
bool started_inside(const Run* inner, const Run& outer) {
  for (const Run* run = inner->parent; run != nullptr; run = run->parent) {
    if (run == &outer) {
      return true;
    }
  }
  return false;
}

// Takes work of a run started inside @p run into @p inner and @p index,
// for a caller of @p run that has none of its own left: such work waits
// for nothing of @p run, so doing it cannot keep @p run from ending. Under
// pool_lock.
bool take_inner_work(const Run& run, Run*& inner, std::size_t& index) {
  for (auto candidate = wanting.rbegin(); candidate != wanting.rend(); ++candidate) {
    if (started_inside(*candidate, run)) {
      {
        const std::lock_guard<std::mutex> held((*candidate)->lock);
        if (unclaimed(**candidate) == 0) {
          continue;
        }
      }
      if (take(**candidate, index)) {
        inner = *candidate;
        return true;
      }
    }
  }
  return false;
}

// The order a test gave the next run (take_next_run_in_order); empty for
// index order.
std::mutex test_order_lock;
std::vector<std::size_t> test_order;

}  // namespace

void set_job_count(std::size_t jobs) {
  const std::lock_guard<std::mutex> pool(pool_lock);
  jobs_wanted = jobs == 0 ? 1 : jobs;
  spare_threads = jobs_wanted - 1;
}

std::size_t job_count() {
  return jobs_wanted;
}

std::size_t cores_available() {
  const std::size_t cores = affinity_cores();
  if (cores > 0) {
    return cores;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void* job_context() {
  return current_context;
}

void* set_job_context(void* context) {
  void* const before = current_context;
  current_context = context;
  return before;
}

void take_next_run_in_order(std::vector<std::size_t> order) {
  const std::lock_guard<std::mutex> held(test_order_lock);
  test_order = std::move(order);
}

void run_jobs(std::size_t count, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t)>& finished,
              const std::vector<std::vector<std::size_t>>& after, std::size_t ahead) {
  if (count == 0) {
    return;
  }
  Run run(count, work, finished, after, ahead, current_run, current_context);
  {
    const std::lock_guard<std::mutex> held(test_order_lock);
    if (test_order.size() == count) {
      run.order.swap(test_order);
    }
    test_order.clear();
  }
  {
    // As many threads as the budget has room for now, the caller being
    // one; a place given back later goes to whichever run wants one then.
    const std::lock_guard<std::mutex> pool(pool_lock);
    if (count > 1) {
      // Listed before any thread starts for it: a listing that fails
      // leaves nothing running.
      wanting.push_back(&run);
      pool_changed.notify_all();
    }
    while (spare_threads > 0 && run.helpers.size() + 1 < count && start_helper(run)) {
    }
  }
  std::size_t index = 0;
  while (take(run, index)) {
    do_work(run, index);
  }
  {
    // Nothing of its own left to start: until the run's other threads are
    // done, the caller does work of the runs they started, which may have
    // had few threads to start with.
    std::unique_lock<std::mutex> pool(pool_lock);
    for (auto listed = wanting.begin(); listed != wanting.end(); ++listed) {
      if (*listed == &run) {
        wanting.erase(listed);
        break;
      }
    }
    while (run.visitors > 0) {
      Run* inner = nullptr;
      if (take_inner_work(run, inner, index)) {
        ++inner->visitors;
        pool.unlock();
        do_work(*inner, index);
        pool.lock();
        --inner->visitors;
        pool_changed.notify_all();
      } else {
        pool_changed.wait(pool);
      }
    }
  }
  for (std::thread& helper : run.helpers) {
    helper.join();
  }
  // Whatever is still to be handed on (work done by a thread that found
  // the finishing taken) goes now, in order.
  {
    const WorkingFor working(run);
    const std::lock_guard<std::mutex> turn(run.finishing);
    while (run.next_to_finish < run.first_thrown) {
      try {
        run.finished(run.next_to_finish);
        ++run.next_to_finish;
      } catch (...) {
        const std::lock_guard<std::mutex> held(run.lock);
        note_thrown(run, run.next_to_finish);
      }
    }
  }
  if (run.thrown) {
    std::rethrow_exception(run.thrown);
  }
}
