// POSIX interruptions: handlers for the signals that end a run, which put
// things right and then end the process by the same signal.
#include <pthread.h>  // pthread_sigmask
#include <sched.h>    // sched_yield
#include <signal.h>   // sigaction, kill
#include <stdio.h>    // rename
#include <unistd.h>   // unlink, rmdir, getpid

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "process/interrupts.h"
#include "process/removable_folder.h"
#include "process/signals_held_posix.h"
#include "process/terminal.h"
#include "process/watched_path.h"

namespace {

// Shared with the handlers, which may only look at plain data and lock-free
// atomics.
std::atomic<char*> watched_paths[WATCHED_SLOTS];
volatile InterruptCleanup cleanup_first = nullptr;
volatile std::sig_atomic_t finished_status = -1;  // see set_finished_status; -1 while working

// Once the handler has begun removing the watched names, a name replaced
// is no longer freed: the handler may be reading it.
std::atomic<bool> removing{false};

// The holds of InterruptsHeld, over every thread of the run: while any is
// taken, an interruption waits in pending_signal until the last one goes.
// dying says that the handler has begun to end the run: a thread about to
// take a hold then waits for the end rather than make a file.
std::atomic<int> holds{0};
std::atomic<int> pending_signal{0};
std::atomic<bool> dying{false};

void clean_up() {
  // The progress line goes first: nothing of it stays for the shell's prompt.
  erase_terminal_line_at_interruption();
  const InterruptCleanup cleanup = cleanup_first;
  if (cleanup != nullptr) {
    cleanup();
  }
  removing.store(true);
  for (std::atomic<char*>& watched : watched_paths) {
    const char* partial = watched.load();
    if (partial != nullptr) {
      unlink(partial);
    }
  }
  remove_watched_folder();
}

void install_handler(int signal_number);

// Gives errno back when the handler returns: the handler may run between a
// call that failed and the look at its errno, on whichever thread it lands
// on, and what the handler calls (a removal that finds nothing, say) must
// not change the reason that thread then tells.
class ErrnoKept {
 public:
  ErrnoKept() : saved_(errno) {}
  ~ErrnoKept() { errno = saved_; }
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;

 private:
  int saved_;
};

void on_interrupt(int signal_number) {
  const ErrnoKept kept;
  // Noted before the holds are looked at: the last hold may go on another
  // thread between that look and a note made after it, and would then find
  // nothing to raise again, so that the interruption was lost. Noted, it
  // is raised again by that hold, or handled here, and at worst both: the
  // second delivery finds the run ending.
  pending_signal.store(signal_number);
  dying.store(true);
  if (holds.load() > 0) {
    // A step that must be whole is under way: it goes on, and the last
    // hold to go raises the signal again.
    dying.store(false);
    install_handler(signal_number);
    return;
  }
  clean_up();
  if (signal_number == SIGINT && finished_status >= 0) {
    std::_Exit(finished_status);
  }
  // Delivered again on return, with the default handling: the process ends
  // as the signal itself, so the shell sees the interruption (status 130
  // for Ctrl-C).
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_handler(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_handling() {
  for (int signal_number : TERMINATION_SIGNALS) {
    struct sigaction previous;
    // A signal ignored by whoever started us stays ignored (nohup and the like).
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    install_handler(signal_number);
  }
}

void set_interrupt_cleanup(InterruptCleanup cleanup) {
  cleanup_first = cleanup;
}

void set_finished_status(int status) {
  finished_status = status;
}

void end_run_as_interrupted() {
  clean_up();
  if (finished_status >= 0) {
    std::_Exit(finished_status);
  }
  std::signal(SIGINT, SIG_DFL);
  sigset_t interrupt_only;
  sigemptyset(&interrupt_only);
  sigaddset(&interrupt_only, SIGINT);
  sigprocmask(SIG_UNBLOCK, &interrupt_only, nullptr);
  std::raise(SIGINT);
  std::_Exit(128 + SIGINT);  // only if the signal could not end the process
}

void wait_for_pending_interrupt() {
  // A signal is handled as soon as it arrives; nothing can be pending.
}

bool set_watched_path(int slot, const std::string& path) {
  char* const replacement = path.empty() ? nullptr : strdup(path.c_str());
  char* const previous = watched_paths[slot].exchange(replacement);
  if (previous != nullptr && !removing.load()) {
    std::free(previous);
  }
  return replacement != nullptr;
}

void InterruptsHeld::hold_interrupts() {
  holds.fetch_add(1);
  // The handler has begun to end the run: this thread waits for it rather
  // than make what the handler would not know to remove.
  while (dying.load()) {
    sched_yield();
  }
}

void InterruptsHeld::release_interrupts() {
  if (holds.fetch_sub(1) == 1) {
    const int pending = pending_signal.exchange(0);
    if (pending != 0) {
      kill(getpid(), pending);
    }
  }
}

WorkerSignals::WorkerSignals() {
  // A thread that does a conversion of several at once never runs the
  // handler itself: the thread that started the work does, and the holds
  // above keep the others' steps whole.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal_number : TERMINATION_SIGNALS) {
    sigaddset(&blocked, signal_number);
  }
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  static_assert(sizeof previous <= sizeof previous_, "room for a signal mask");
  std::memcpy(previous_, &previous, sizeof previous);
}

WorkerSignals::~WorkerSignals() {
  sigset_t previous;
  std::memcpy(&previous, previous_, sizeof previous);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// ---- What a RemovableFolder's removal asks of the system --------------------

void* prepared_path(const std::string& path) {
  return strdup(path.c_str());
}

void remove_prepared_file(const void* path) {
  unlink(static_cast<const char*>(path));
}

void remove_prepared_folder(const void* path) {
  rmdir(static_cast<const char*>(path));
}

bool rename_prepared(const void* from, const void* to) {
  return rename(static_cast<const char*>(from), static_cast<const char*>(to)) == 0;
}
