// Windows: the console's own calls, which need no escape sequences: the
// line is overwritten from its first column and the rest of it blanked.
#include <windows.h>  // GetConsoleScreenBufferInfo, FillConsoleOutputCharacterW, WriteConsoleW

#include <atomic>

#include "fs/wide_text_win32.h"
#include "process/terminal.h"

namespace {

// Whether a line drawn stands on the console, and whether an interruption
// has ended the drawing.
std::atomic<bool> line_standing{false};
std::atomic<bool> drawing_ended{false};

HANDLE error_console() {
  return GetStdHandle(STD_ERROR_HANDLE);
}

// Blanks the cursor's line from @p column on and puts the cursor at its
// start; false when standard error is no console.
bool blank_line(HANDLE console, SHORT column, CONSOLE_SCREEN_BUFFER_INFO& info) {
  if (!GetConsoleScreenBufferInfo(console, &info)) {
    return false;
  }
  COORD from = {column, info.dwCursorPosition.Y};
  DWORD written = 0;
  const SHORT width = info.dwSize.X;
  if (width > column) {
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(width - column), from, &written);
  }
  COORD start = {0, info.dwCursorPosition.Y};
  SetConsoleCursorPosition(console, start);
  return true;
}

}  // namespace

bool terminal_line_available() {
  static const bool available = [] {
    DWORD mode = 0;
    return GetConsoleMode(error_console(), &mode) != 0;
  }();
  return available;
}

void draw_terminal_line(const std::string& text) {
  if (drawing_ended.load()) {
    return;
  }
  HANDLE console = error_console();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!blank_line(console, 0, info)) {
    return;
  }
  const std::size_t room = info.dwSize.X > 1 ? static_cast<std::size_t>(info.dwSize.X - 1) : 0;
  const std::wstring wide = widen(text.substr(0, room), file_code_page());
  DWORD written = 0;
  line_standing.store(true);
  WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void erase_terminal_line() {
  line_standing.store(false);
  CONSOLE_SCREEN_BUFFER_INFO info;
  blank_line(error_console(), 0, info);
}

std::size_t terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(error_console(), &info) && info.dwSize.X > 1) {
    return static_cast<std::size_t>(info.dwSize.X);
  }
  return 80;
}

void erase_terminal_line_at_interruption() {
  // The console's handler runs on a thread of its own, which may use the
  // console's calls.
  drawing_ended.store(true);
  if (line_standing.exchange(false)) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    blank_line(error_console(), 0, info);
  }
}
