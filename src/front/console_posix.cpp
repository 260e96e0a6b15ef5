// POSIX console: termios for single keys, ANSI sequences for clearing, and
// signal handlers that put the terminal back and remove a half-written output.
#include "front/console.h"

#include "front/typed_line.h"

#include <poll.h>     // poll, to tell a lone Escape from an escape sequence
#include <termios.h>  // tcgetattr, tcsetattr
#include <unistd.h>   // isatty, read, unlink
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char ESCAPE = 0x1B;
// How long the bytes of one escape sequence may lag behind each other. A
// terminal sends a sequence in one burst; a person cannot type that fast.
constexpr int SEQUENCE_GAP_MS = 50;

// Shared with the signal handler, which may only look at plain data.
struct termios saved_terminal;
volatile std::sig_atomic_t terminal_changed = 0;
char* volatile watched_output = nullptr;

void on_interrupt(int signal_number) {
  if (terminal_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  }
  const char* partial = watched_output;
  if (partial != nullptr) {
    unlink(partial);
  }
  // The handler was reset to the default on entry; the signal is delivered
  // again on return and ends the process as the signal itself, so the shell
  // sees the interruption (status 130 for Ctrl-C).
  std::raise(signal_number);
}

// Non-canonical mode without echo for as long as a key is being read; the
// terminal's own settings come back when it goes out of scope. Signals stay
// on, so Ctrl-C still interrupts.
class KeyMode {
 public:
  KeyMode() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
      return;
    }
    struct termios raw = saved_terminal;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminal_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      terminal_changed = 0;
    }
  }
  ~KeyMode() {
    if (terminal_changed) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
      terminal_changed = 0;
    }
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

// One byte from the terminal; -1 at end of input or on an error.
int read_terminal_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      return byte;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    return -1;
  }
}

// The next byte if it follows at once, -1 otherwise.
int read_following_byte() {
  struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
  if (poll(&ready, 1, SEQUENCE_GAP_MS) <= 0) {
    return -1;
  }
  return read_terminal_byte();
}

int read_terminal_key() {
  KeyMode mode;
  const int first = read_terminal_byte();
  if (first != ESCAPE) {
    return first < 0 ? KEY_NONE : first;
  }
  const int second = read_following_byte();
  if (second < 0) {
    return ESCAPE;  // a lone Escape press
  }
  if (second == '[' || second == 'O') {
    // Parameter and intermediate bytes run up to a final byte in 0x40-0x7E.
    // The opening '[' itself lies in that range, so it is not a final byte.
    for (;;) {
      const int next = read_following_byte();
      if (next < 0 || (next >= 0x40 && next <= 0x7E)) {
        break;
      }
    }
  }
  return KEY_SEQUENCE;
}

}  // namespace

bool console_read_line(std::string& line) {
  return read_typed_line(line);
}

int console_read_key() {
  std::fflush(stdout);
  if (isatty(STDIN_FILENO)) {
    return read_terminal_key();
  }
  // Scripts drive the tool through a pipe: every byte is a key, read from
  // the same buffered stream as the typed lines.
  const int c = std::getc(stdin);
  return c == EOF ? KEY_NONE : c;
}

void console_clear() {
  std::fflush(stdout);
  if (isatty(STDOUT_FILENO)) {
    std::fputs("\x1b[H\x1b[2J\x1b[3J", stdout);
    std::fflush(stdout);
  }
}

void console_pause() {
  std::fputs("Press any key to continue . . . ", stdout);
  console_read_key();
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void console_install_interrupt_handling() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous;
    // A signal ignored by whoever started us stays ignored (nohup and the like).
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

void console_watch_partial_output(const std::string& path) {
  char* replacement = path.empty() ? nullptr : strdup(path.c_str());
  char* previous = watched_output;
  watched_output = replacement;  // the handler sees either the old or the new name
  std::free(previous);
}
