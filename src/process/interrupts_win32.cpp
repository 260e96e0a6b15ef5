// Windows interruptions: a console control handler for Ctrl-C, Ctrl-Break
// and closing the console, which removes the output being written and ends
// the process with the status that Ctrl-C gives on this system.
//
// The handler runs in a thread of its own while the main thread goes on. It
// does not stop the main thread: a thread stopped while holding a lock (the
// heap's, say) would leave the handler waiting for ever.
#include <windows.h>  // SetConsoleCtrlHandler, CreateEventW, TerminateProcess

#include <atomic>
#include <cstdlib>
#include <string>

#include "fs/wide_text_win32.h"
#include "process/interrupts.h"
#include "process/removable_folder.h"
#include "process/terminal.h"
#include "process/watched_path.h"

namespace {

// How long a read that ended at a Ctrl-C waits for the control handler,
// which the system starts in a thread of its own a moment later.
constexpr DWORD HANDLER_DELAY_MS = 200;

// ---- State shared with the control handler ----------------------------------

HANDLE interrupt_event = nullptr;                    // set as soon as an interruption arrives
std::atomic<wchar_t*> watched_paths[WATCHED_SLOTS];  // the outputs to remove, in UTF-16
std::atomic<InterruptCleanup> cleanup_first{nullptr};
std::atomic<int> finished_status{-1};  // see set_finished_status; -1 while working

// The holds of InterruptsHeld: every thread that holds keeps the lock
// shared while it does (its own holds nest, counted here), and the handler
// takes it exclusively before it does anything, so that it waits for the
// last hold of every thread to go (several conversions at once hold from
// several threads), and a thread about to hold once the handler has the
// lock waits for the end instead: nothing is made behind the removal's back.
SRWLOCK hold_lock = SRWLOCK_INIT;
thread_local int holds = 0;

// Waits until no step holds interruptions back, and keeps any from
// starting: the run ends in the handler.
void wait_for_holds() {
  AcquireSRWLockExclusive(&hold_lock);
}

// Puts things right and ends every thread at once with @p status.
[[noreturn]] void end_run(UINT status) {
  // The progress line goes first: nothing of it stays for the prompt.
  erase_terminal_line_at_interruption();
  const InterruptCleanup cleanup = cleanup_first.load();
  if (cleanup != nullptr) {
    cleanup();
  }
  for (std::atomic<wchar_t*>& watched : watched_paths) {
    const wchar_t* partial = watched.load();
    if (partial != nullptr) {
      // The file is open for writing with deletion shared: it is marked for
      // deletion and vanishes when the process's handle to it closes below.
      DeleteFileW(partial);
    }
  }
  remove_watched_folder();
  // The main thread must write nothing more, and the runtime's exit work
  // (flushing, atexit) belongs to a normal end.
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

// The status Ctrl-C ends the run with: the finished run's own, or the
// system's for an interruption.
UINT interrupted_status() {
  const int finished = finished_status.load();
  return finished >= 0 ? static_cast<UINT>(finished) : STATUS_CONTROL_C_EXIT;
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(interrupt_event);
      wait_for_holds();
      end_run(interrupted_status());
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(interrupt_event);
      wait_for_holds();
      end_run(STATUS_CONTROL_C_EXIT);
    default:
      return FALSE;  // the system's default handling
  }
}

}  // namespace

void install_interrupt_handling() {
  interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_interrupt_cleanup(InterruptCleanup cleanup) {
  cleanup_first.store(cleanup);
}

void set_finished_status(int status) {
  finished_status.store(status);
}

void end_run_as_interrupted() {
  end_run(interrupted_status());
}

void wait_for_pending_interrupt() {
  if (interrupt_event != nullptr &&
      WaitForSingleObject(interrupt_event, HANDLER_DELAY_MS) == WAIT_OBJECT_0) {
    Sleep(INFINITE);
  }
}

bool set_watched_path(int slot, const std::string& path) {
  wchar_t* replacement = nullptr;
  if (!path.empty()) {
    // Converted now: the handler may neither allocate nor take locks.
    const std::wstring wide = wide_path(path);
    replacement = static_cast<wchar_t*>(std::calloc(wide.size() + 1, sizeof(wchar_t)));
    if (replacement != nullptr) {
      wide.copy(replacement, wide.size());
    }
  }
  // The name watched before is not freed: the handler, running beside the
  // main thread, may be reading it at this very moment. A run watches few
  // names, so little is kept.
  watched_paths[slot].store(replacement);
  return replacement != nullptr;
}

void InterruptsHeld::hold_interrupts() {
  if (holds++ == 0) {
    AcquireSRWLockShared(&hold_lock);
  }
}

void InterruptsHeld::release_interrupts() {
  if (--holds == 0) {
    ReleaseSRWLockShared(&hold_lock);
  }
}

WorkerSignals::WorkerSignals() = default;
WorkerSignals::~WorkerSignals() = default;

// ---- What a RemovableFolder's removal asks of the system --------------------

void* prepared_path(const std::string& path) {
  const std::wstring wide = wide_path(path);
  auto* prepared = static_cast<wchar_t*>(std::calloc(wide.size() + 1, sizeof(wchar_t)));
  if (prepared != nullptr) {
    wide.copy(prepared, wide.size());
  }
  return prepared;
}

void remove_prepared_file(const void* path) {
  DeleteFileW(static_cast<const wchar_t*>(path));
}

void remove_prepared_folder(const void* path) {
  RemoveDirectoryW(static_cast<const wchar_t*>(path));
}

bool rename_prepared(const void* from, const void* to) {
  return MoveFileExW(static_cast<const wchar_t*>(from), static_cast<const wchar_t*>(to), 0) != 0;
}
