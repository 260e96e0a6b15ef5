// POSIX interruptions: handlers for the signals that end a run, which put
// things right and then end the process by the same signal.
#include <signal.h>  // sigaction
#include <stdio.h>   // rename
#include <unistd.h>  // unlink, rmdir

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "process/interrupts.h"
#include "process/removable_folder.h"
#include "process/signals_held_posix.h"
#include "process/watched_path.h"

namespace {

// Shared with the handlers, which may only look at plain data.
char* volatile watched_path = nullptr;
volatile InterruptCleanup cleanup_first = nullptr;
volatile std::sig_atomic_t finished_status = -1;  // see set_finished_status; -1 while working

// The holds of InterruptsHeld: how many are taken, and the mask that the
// first one found.
int holds = 0;
sigset_t mask_before_holds;

void clean_up() {
  const InterruptCleanup cleanup = cleanup_first;
  if (cleanup != nullptr) {
    cleanup();
  }
  const char* partial = watched_path;
  if (partial != nullptr) {
    unlink(partial);
  }
  remove_watched_folder();
}

void on_interrupt(int signal_number) {
  clean_up();
  if (signal_number == SIGINT && finished_status >= 0) {
    std::_Exit(finished_status);
  }
  // The handler was reset to the default on entry; the signal is delivered
  // again on return and ends the process as the signal itself, so the shell
  // sees the interruption (status 130 for Ctrl-C).
  std::raise(signal_number);
}

// Replaces the watched name; the handler sees either the old or the new one.
void replace_watched(char* replacement) {
  char* previous = watched_path;
  watched_path = replacement;
  std::free(previous);
}

}  // namespace

void install_interrupt_handling() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (int signal_number : TERMINATION_SIGNALS) {
    struct sigaction previous;
    // A signal ignored by whoever started us stays ignored (nohup and the like).
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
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

bool set_watched_path(const std::string& path) {
  char* const replacement = path.empty() ? nullptr : strdup(path.c_str());
  replace_watched(replacement);
  return replacement != nullptr;
}

void InterruptsHeld::hold_interrupts() {
  if (holds++ == 0) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : TERMINATION_SIGNALS) {
      sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &mask_before_holds);
  }
}

void InterruptsHeld::release_interrupts() {
  if (--holds == 0) {
    sigprocmask(SIG_SETMASK, &mask_before_holds, nullptr);
  }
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
