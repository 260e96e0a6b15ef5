// Windows console: single keys through the runtime's _getch, clearing and
// the pause through the command processor's CLS and PAUSE, and the console's
// input mode put back when the user interrupts the run.
//
// A console is recognised by GetConsoleMode, which fails for files, pipes
// and the NUL device alike (_isatty is true for NUL). Without a console the
// tool behaves as on POSIX: a key is one byte of standard input, clearing
// writes nothing, and the pause writes its own request.
#include "dialogue/console.h"

#include "dialogue/console_shared.h"
#include "dialogue/typed_line.h"
#include "fs/wide_text_win32.h"
#include "process/interrupts.h"

#include <windows.h>  // GetConsoleMode, SetConsoleMode, CreateProcessW

#include <conio.h>  // _getch
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int PREFIX_FUNCTION_KEY = 0x00;  ///< first code of a function key
constexpr int PREFIX_CURSOR_KEY = 0xE0;    ///< first code of a cursor or editing key
constexpr int CONTROL_C = 0x03;            ///< what _getch returns for Ctrl-C

// ---- State shared with the interruption's handler ---------------------------
//
// The handler runs in a thread of its own while the main thread goes on.

std::atomic<bool> input_mode_saved{false};  // whether saved_input_mode must come back
DWORD saved_input_mode = 0;                 // the console's input mode before a key read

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

// Run first when the run is interrupted.
void restore_input_mode() {
  if (input_mode_saved.load()) {
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_input_mode);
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
    end_run_as_interrupted();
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
  const UINT to = file_code_page();
  if (line.empty() || from == 0 || from == to) {
    return;
  }
  const std::wstring wide = widen(line, from);
  const std::string recoded = wide.empty() ? std::string() : narrow(wide, to);
  if (!recoded.empty()) {
    line = recoded;
  }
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
  return key_from_standard_input();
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
  pause_with_own_request();
}

void console_install_interrupt_handling() {
  install_interrupt_handling();
  set_interrupt_cleanup(restore_input_mode);
}

std::string typed_output_path(const std::string& line) {
  // A path dragged into the console comes in double quotes, which no
  // Windows name can hold.
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
    return line.substr(1, line.size() - 2);
  }
  return line;
}

std::string shell_path(const std::string& line) {
  return line;  // a backslash is a separator here, never an escape
}
