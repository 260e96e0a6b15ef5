// Interruptions of a run: Ctrl-C and the signals that end a process (on
// Windows, Ctrl-C, Ctrl-Break and closing the console). An interrupted run
// removes the output it was writing (see OutputFile), gives the layer above
// the chance to put the terminal back, and ends as the interruption asks:
// on POSIX by the same signal (status 130 for Ctrl-C), on Windows with the
// status Ctrl-C gives there. One implementation per platform
// (interrupts_posix.cpp, interrupts_win32.cpp).
#pragma once

/// Something to do first when the run is interrupted; on POSIX it runs in a
/// signal handler, so it may only make async-signal-safe calls.
using InterruptCleanup = void (*)();

/// Installs the handling. Signals that whoever started the tool set to be
/// ignored stay ignored. Call once at start-up.
void install_interrupt_handling();

/// Makes @p cleanup (null for nothing) run first when the run is interrupted.
void set_interrupt_cleanup(InterruptCleanup cleanup);

/// Says that the run's work is done and that it ends with @p status: from
/// now on Ctrl-C (SIGINT; on Windows Ctrl-C and Ctrl-Break) still runs the
/// cleanup, then ends the process with @p status rather than as
/// interrupted, since nothing was cut short. The other signals and closing
/// the console end the run as before.
void set_finished_status(int status);

/// Ends the run as an interruption would, cleanup and removal included: for
/// a Ctrl-C that the console delivered as a key rather than as a signal
/// (with the finished status, when set_finished_status was called).
[[noreturn]] void end_run_as_interrupted();

/// Gives an interruption that has arrived but is not handled yet the time
/// to end the run: a console read that Ctrl-C cut short returns before the
/// handler has run (Windows). Returns at once when none has arrived.
void wait_for_pending_interrupt();

/// Holds interruptions back from the moment the hold is taken until the
/// last hold of the run goes: one that arrives meanwhile takes effect then
/// (on POSIX the signals that end a run are blocked; on Windows the control
/// handler waits). For the steps that must be whole or not at all: a file
/// made under a name of its own until the interruption can remove it, a
/// backup until it stands at its name. Holds nest.
class InterruptsHeld {
 public:
  /// Holds at once, or, with @p now false, only from hold().
  explicit InterruptsHeld(bool now = true) {
    if (now) {
      hold();
    }
  }
  ~InterruptsHeld() {
    if (holding_) {
      release_interrupts();
    }
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  /// Holds from now on (does nothing when this already holds).
  void hold() {
    if (!holding_) {
      hold_interrupts();
      holding_ = true;
    }
  }

  /// Gives the hold up now rather than when this goes (does nothing when
  /// this holds nothing).
  void release() {
    if (holding_) {
      holding_ = false;
      release_interrupts();
    }
  }

  /// Takes one hold (the first of several nested ones holds). For
  /// InterruptsHeld; per system.
  static void hold_interrupts();
  /// Gives one hold up; when it is the last, an interruption that arrived
  /// meanwhile takes effect now. For InterruptsHeld; per system.
  static void release_interrupts();

 private:
  bool holding_ = false;  ///< this object took a hold
};

/// While it lives, the calling thread leaves interruptions to the thread
/// that started the run's work, which handles them for every thread (the
/// holds above keep each thread's steps whole). For the threads of the pool
/// that runs conversions several at once. POSIX: the signals that end a run
/// are blocked in this thread; Windows: nothing, as the console's handler
/// runs on a thread of its own.
class WorkerSignals {
 public:
  WorkerSignals();
  ~WorkerSignals();
  WorkerSignals(const WorkerSignals&) = delete;
  WorkerSignals& operator=(const WorkerSignals&) = delete;

 private:
  unsigned long previous_[16] = {};  ///< POSIX: the thread's signal mask before (a sigset_t)
};
