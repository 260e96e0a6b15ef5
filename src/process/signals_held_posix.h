// Holding signals back for the length of a scope (POSIX only: included by the
// POSIX console and file layers, never by shared code).
#pragma once

#include <signal.h>  // sigset_t, sigprocmask

#include <cstddef>

/// The signals that end a run, which an interruption handles (see
/// interrupts.h) and which some steps hold back for a moment.
constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

/// Blocks the given signals while it lives; any that arrived meanwhile are
/// delivered as soon as it goes, when the mask before it is put back.
class SignalsHeld {
 public:
  template <std::size_t COUNT>
  explicit SignalsHeld(const int (&signals)[COUNT]) {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : signals) {
      sigaddset(&held, signal_number);
    }
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;  ///< the mask to put back
};
