// POSIX: the line is written with write(2) straight to standard error, so
// that no stdio buffer or error indicator is touched, and erased with the
// terminal's own "erase to the end of the line".
#include <sys/ioctl.h>  // ioctl, TIOCGWINSZ, winsize
#include <unistd.h>     // isatty, write

#include <atomic>
#include <cerrno>
#include <cstdlib>  // getenv
#include <cstring>

#include "process/terminal.h"

namespace {

constexpr std::size_t FALLBACK_COLUMNS = 80;

// Writes all of @p text; EIO from a terminal that went away, or anything
// else, only ends the attempt.
void write_all(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    done += static_cast<std::size_t>(wrote);
  }
}

// Whether a line drawn stands on the terminal, and whether an interruption
// has ended the drawing: read by the signal handler, so lock-free atomics.
std::atomic<bool> line_standing{false};
std::atomic<bool> drawing_ended{false};

// The width now: a resize (SIGWINCH, which is left to its default of being
// ignored) is seen at the next draw.
std::size_t columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    return size.ws_col;
  }
  return FALLBACK_COLUMNS;
}

}  // namespace

bool terminal_line_available() {
  static const bool available = [] {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::strcmp(term, "dumb") != 0;
  }();
  return available;
}

void draw_terminal_line(const std::string& text) {
  if (drawing_ended.load()) {
    return;
  }
  // One column short of the width, so that the terminal never wraps.
  const std::size_t room = columns() - 1;
  line_standing.store(true);
  write_all("\r" + text.substr(0, room) + "\x1b[K");
}

void erase_terminal_line() {
  line_standing.store(false);
  write_all("\r\x1b[K");
}

std::size_t terminal_columns() {
  return columns();
}

void erase_terminal_line_at_interruption() {
  drawing_ended.store(true);
  if (line_standing.exchange(false)) {
    const int error_number = errno;
    static const char erase[] = "\r\x1b[K";
    // Nothing more can be done about a write that fails here.
    const ssize_t wrote = write(STDERR_FILENO, erase, sizeof erase - 1);
    static_cast<void>(wrote);
    errno = error_number;
  }
}
