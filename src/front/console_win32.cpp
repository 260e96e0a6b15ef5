// Windows console: single keys through the runtime's _getch, clearing and
// the pause through the command processor's CLS and PAUSE, and a console
// control handler that removes a half-written output when the user
// interrupts the run.
//
// A console is recognised by GetConsoleMode, which fails for files, pipes
// and the NUL device alike (_isatty is true for NUL). Without a console the
// tool behaves as on POSIX: a key is one byte of standard input, clearing
// writes nothing, and the pause writes its own request.
#include "front/console.h"

#include "front/typed_line.h"

#include <windows.h>  // GetConsoleMode, SetConsoleCtrlHandler, CreateProcessW

#include <conio.h>  // _getch
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int PREFIX_FUNCTION_KEY = 0x00;  ///< first code of a function key
constexpr int PREFIX_CURSOR_KEY = 0xE0;    ///< first code of a cursor or editing key
constexpr int CONTROL_C = 0x03;            ///< what _getch returns for Ctrl-C
// How long a read that ended at a Ctrl-C waits for the control handler,
// which the system starts in a thread of its own a moment later.
constexpr DWORD HANDLER_DELAY_MS = 200;

// ---- State shared with the control handler ----------------------------------
//
// The handler runs in a thread of its own while the main thread goes on. It
// does not stop the main thread: a thread stopped while holding a lock (the
// heap's, say) would leave the handler waiting for ever.

HANDLE interrupt_event = nullptr;               // set as soon as an interruption arrives
std::atomic<wchar_t*> watched_output{nullptr};  // the output to remove, in UTF-16
std::atomic<bool> input_mode_saved{false};      // whether saved_input_mode must come back
DWORD saved_input_mode = 0;                     // the console's input mode before a key read

// Whether a key's second code is waiting in _getch's own buffer.
bool second_code_pending = false;

// ---- Console detection --------------------------------------------------------

bool is_console(DWORD which, DWORD* mode = nullptr) {
  DWORD current = 0;
  if (!GetConsoleMode(GetStdHandle(which), &current)) {
    return false;
  }
  if (mode != nullptr) {
    *mode = current;
  }
  return true;
}

// ---- Ending an interrupted run -------------------------------------------------

// Puts the console back, removes the watched output and ends the process
// with the status that Ctrl-C gives on this system.
[[noreturn]] void end_interrupted_run() {
  if (input_mode_saved.load()) {
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_input_mode);
  }
  const wchar_t* partial = watched_output.load();
  if (partial != nullptr) {
    // The file is open for writing with deletion shared: it is marked for
    // deletion and vanishes when the process's handle to it closes below.
    DeleteFileW(partial);
  }
  // Ends every thread at once; the main thread must write nothing more, and
  // the runtime's exit work (flushing, atexit) belongs to a normal end.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;  // the system's default handling
  }
  SetEvent(interrupt_event);
  end_interrupted_run();
}

// A console read that Ctrl-C cut short returns before the control handler
// has run. Gives the handler the time to end the process, so that the run
// does not go on as if the input had simply ended.
void wait_for_pending_interrupt() {
  if (interrupt_event != nullptr &&
      WaitForSingleObject(interrupt_event, HANDLER_DELAY_MS) == WAIT_OBJECT_0) {
    Sleep(INFINITE);
  }
}

// Records the console's input mode for as long as _getch runs: _getch turns
// every input flag off and restores them only when it returns, so an
// interruption in between must restore them itself.
class KeyReadGuard {
 public:
  explicit KeyReadGuard(DWORD mode) {
    saved_input_mode = mode;
    input_mode_saved.store(true);
  }
  ~KeyReadGuard() { input_mode_saved.store(false); }
  KeyReadGuard(const KeyReadGuard&) = delete;
  KeyReadGuard& operator=(const KeyReadGuard&) = delete;
};

// One key from the console. A function or cursor key arrives as a prefix
// code and a second code; each is returned by a call of its own. The second
// code is returned as KEY_SEQUENCE: Alt+B, for one, sends 0x00 0x30, and its
// second code must not be taken for the key "0".
int read_console_key(DWORD mode) {
  int code = 0;
  {
    KeyReadGuard guard(mode);
    code = _getch();
  }
  if (second_code_pending) {
    second_code_pending = false;
    return KEY_SEQUENCE;
  }
  if (code == PREFIX_FUNCTION_KEY || code == PREFIX_CURSOR_KEY) {
    second_code_pending = true;
    return code;
  }
  if (code == CONTROL_C) {
    // With the input flags off the console delivers Ctrl-C as a key rather
    // than as an interruption; it still ends the run.
    end_interrupted_run();
  }
  return code;
}

// ---- Command processor --------------------------------------------------------

// Runs one fixed command of the command processor on this console and waits
// for it. The processor is taken from the system folder by its full name, so
// neither an environment variable nor a cmd.exe in the current folder can
// stand in for it, and /d keeps the user's AutoRun commands out. Returns
// false when the processor cannot be started.
bool run_command_processor(const wchar_t* command) {
  wchar_t system_folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return false;
  }
  const std::wstring program = std::wstring(system_folder, length) + L"\\cmd.exe";
  // CreateProcessW may write into the command line, so it gets a copy.
  std::wstring command_line = L"cmd.exe /d /c " + std::wstring(command);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (status != 0) {
    wait_for_pending_interrupt();  // a Ctrl-C ends the command and this run alike
  }
  return true;
}

// ---- Typed lines ------------------------------------------------------------------

// A line typed on the console arrives in the console's input code page;
// file names are opened in the code page of the file functions. Recodes
// @p line from the one to the other where they differ.
void recode_console_line(std::string& line) {
  const UINT from = GetConsoleCP();
  const UINT to = AreFileApisANSI() ? GetACP() : GetOEMCP();
  if (line.empty() || from == 0 || from == to) {
    return;
  }
  const int size = static_cast<int>(line.size());
  const int wide_length = MultiByteToWideChar(from, 0, line.data(), size, nullptr, 0);
  if (wide_length <= 0) {
    return;
  }
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(from, 0, line.data(), size, &wide[0], wide_length);
  const int length =
      WideCharToMultiByte(to, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return;
  }
  std::string recoded(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wide_length, &recoded[0], length, nullptr, nullptr);
  line.swap(recoded);
}

}  // namespace

bool console_read_line(std::string& line) {
  const bool read = read_typed_line(line);
  const bool console = is_console(STD_INPUT_HANDLE);
  if (!read) {
    if (console) {
      wait_for_pending_interrupt();
    }
    return false;
  }
  if (console) {
    recode_console_line(line);
  }
  return true;
}

int console_read_key() {
  std::fflush(stdout);
  DWORD mode = 0;
  if (is_console(STD_INPUT_HANDLE, &mode)) {
    return read_console_key(mode);
  }
  // Scripts drive the tool through a pipe: every byte is a key, read from
  // the same buffered stream as the typed lines.
  const int c = std::getc(stdin);
  return c == EOF ? KEY_NONE : c;
}

void console_clear() {
  std::fflush(stdout);
  // CLS would write a form feed into a file or pipe.
  if (is_console(STD_OUTPUT_HANDLE)) {
    run_command_processor(L"CLS");
  }
}

void console_pause() {
  std::fflush(stdout);
  // PAUSE waits for a key of the console; on a pipe it would wait for its end.
  if (is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE) &&
      run_command_processor(L"PAUSE")) {
    return;
  }
  std::fputs("Press any key to continue . . . ", stdout);
  console_read_key();
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void console_install_interrupt_handling() {
  interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void console_watch_partial_output(const std::string& path) {
  wchar_t* replacement = nullptr;
  if (!path.empty()) {
    // Converted now: the handler may neither allocate nor take locks.
    const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int size = static_cast<int>(path.size());
    const int length = MultiByteToWideChar(code_page, 0, path.data(), size, nullptr, 0);
    if (length > 0) {
      const std::size_t count = static_cast<std::size_t>(length);
      replacement = static_cast<wchar_t*>(std::calloc(count + 1, sizeof(wchar_t)));
      if (replacement != nullptr) {
        MultiByteToWideChar(code_page, 0, path.data(), size, replacement, length);
      }
    }
  }
  // The name watched before is not freed: the handler, running beside the
  // main thread, may be reading it at this very moment. A run watches one
  // name at most, so little is kept.
  watched_output.store(replacement);
}
