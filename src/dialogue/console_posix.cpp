// POSIX console: termios for single keys, ANSI sequences for clearing, the
// terminal put back when the run is interrupted, and signal handlers that
// hand the terminal over and take it back when the job is stopped (Ctrl-Z)
// and continued (fg).
#include "dialogue/console.h"

#include "dialogue/console_shared.h"
#include "dialogue/pasted_path.h"
#include "dialogue/typed_line.h"
#include "process/interrupts.h"
#include "process/signals_held_posix.h"

#include <poll.h>     // poll, to tell a lone Escape from an escape sequence
#include <termios.h>  // tcgetattr, tcsetattr
#include <unistd.h>   // isatty, read
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>  // std::size

namespace {

constexpr unsigned char ESCAPE = 0x1B;
// How long the bytes of one escape sequence may lag behind each other. A
// terminal sends a sequence in one burst; a person cannot type that fast.
constexpr int SEQUENCE_GAP_MS = 50;

// Shared with the signal handlers, which may only look at plain data.
struct termios saved_terminal;
volatile std::sig_atomic_t terminal_changed = 0;
// Set when the job is continued, so that a key read it cut short can have
// what asked for the key shown again.
volatile std::sig_atomic_t continued = 0;

// The signals whose handlers read or change the terminal's state.
constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};
// Those of them that stop and continue the job.
constexpr int JOB_CONTROL_SIGNALS[] = {SIGTSTP, SIGCONT};
// Whether the job-control handlers are ours (not ignored by whoever started
// us), in the order of JOB_CONTROL_SIGNALS.
bool job_control_handled[std::size(JOB_CONTROL_SIGNALS)] = {};

// Only the foreground job may change the terminal: a background one that
// tries is stopped by SIGTTOU.
bool in_foreground() {
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// The key mode made from the terminal's own settings: non-canonical, no
// echo, one byte at a time. Signals stay on, so Ctrl-C and Ctrl-Z still work.
struct termios key_mode_of(const struct termios& settings) {
  struct termios raw = settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Run first by the interruption's handler.
void restore_terminal() {
  if (terminal_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  }
}

// Ctrl-Z: the shell gets the terminal back as it was, then the job stops.
void on_stop(int) {
  const int saved_errno = errno;
  if (terminal_changed && in_foreground()) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  }
  // Stop by the default action, which this handler stands in front of.
  // SIGTSTP is held while the handler runs; it must get through now.
  struct sigaction stop;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction mine;
  sigaction(SIGTSTP, &stop, &mine);
  sigset_t stop_only;
  sigemptyset(&stop_only);
  sigaddset(&stop_only, SIGTSTP);
  std::raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop_only, nullptr);
  // Continued. Be ready for the next Ctrl-Z; on_continue, held while this
  // handler runs, takes the terminal back once it returns.
  sigprocmask(SIG_BLOCK, &stop_only, nullptr);
  sigaction(SIGTSTP, &mine, nullptr);
  errno = saved_errno;
}

// fg (or any continuation): while a key is awaited, take the terminal's
// settings as they are now, which the shell or the user may have changed
// while the job was stopped, and set the key mode again. A job continued in
// the background leaves the terminal alone; when it next reads a key it is
// stopped by SIGTTIN, and its continuation in the foreground comes here again.
void on_continue(int) {
  const int saved_errno = errno;
  continued = 1;
  struct termios now;
  if (terminal_changed && in_foreground() && tcgetattr(STDIN_FILENO, &now) == 0) {
    // A job stopped other than by Ctrl-Z (SIGSTOP) still has the key mode
    // in place; the settings to put back at the end stay the ones taken
    // before it.
    if ((now.c_lflag & (ICANON | ECHO)) != 0) {
      saved_terminal = now;
    }
    const struct termios raw = key_mode_of(saved_terminal);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  errno = saved_errno;
}

// Installs the handlers for stopping and continuing. With @p restart a read
// that they interrupt goes on; without, it fails with EINTR, so that a key
// read learns that the job was stopped and continued.
void handle_job_control(bool restart) {
  struct sigaction job_control;
  std::memset(&job_control, 0, sizeof job_control);
  job_control.sa_flags = restart ? SA_RESTART : 0;
  // Stopping and continuing run to the end before anything else touches
  // the terminal.
  sigemptyset(&job_control.sa_mask);
  for (int signal_number : HANDLED_SIGNALS) {
    sigaddset(&job_control.sa_mask, signal_number);
  }
  for (std::size_t i = 0; i < std::size(JOB_CONTROL_SIGNALS); ++i) {
    if (job_control_handled[i]) {
      job_control.sa_handler = JOB_CONTROL_SIGNALS[i] == SIGTSTP ? on_stop : on_continue;
      sigaction(JOB_CONTROL_SIGNALS[i], &job_control, nullptr);
    }
  }
}

// The key mode for as long as a key is being read; the terminal's own
// settings come back when it goes out of scope.
class KeyMode {
 public:
  KeyMode() {
    // Keeps the handlers out while the key mode is set or put back, so that
    // none of them sees it half done.
    SignalsHeld held(HANDLED_SIGNALS);
    handle_job_control(false);
    continued = 0;
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
      return;
    }
    const struct termios raw = key_mode_of(saved_terminal);
    terminal_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      terminal_changed = 0;
    }
  }
  ~KeyMode() {
    SignalsHeld held(HANDLED_SIGNALS);  // as above, for putting it back
    if (terminal_changed) {
      tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
      terminal_changed = 0;
    }
    handle_job_control(true);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

// What read_terminal_byte returns when the job was continued in the
// foreground while it waited.
constexpr int BYTE_CONTINUED = -2;

// One byte from the terminal; -1 at end of input or on an error.
int read_terminal_byte() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      return byte;
    }
    if (got < 0 && errno == EINTR) {
      // Continued in the background, the job goes on waiting, and is
      // stopped by SIGTTIN until it is brought to the foreground.
      if (continued && in_foreground()) {
        continued = 0;
        return BYTE_CONTINUED;
      }
      continued = 0;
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
  if (first == BYTE_CONTINUED) {
    return KEY_CONTINUED;
  }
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

// A terminal of unknown kind, or one that says it has no screen controls,
// gets no escape sequence: it would show it as text.
bool terminal_can_clear() {
  const char* kind = std::getenv("TERM");
  return kind != nullptr && *kind != '\0' && std::strcmp(kind, "dumb") != 0;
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
  return key_from_standard_input();
}

void console_clear() {
  std::fflush(stdout);
  if (isatty(STDOUT_FILENO) && terminal_can_clear()) {
    std::fputs("\x1b[H\x1b[2J\x1b[3J", stdout);
    std::fflush(stdout);
  }
}

void console_pause() {
  // Keys typed while the conversion ran were not meant for the pause: it
  // waits for one pressed after its request, so that the window of a
  // dropped file stays readable and nothing is left for the shell.
  if (isatty(STDIN_FILENO)) {
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  pause_with_own_request();
}

void console_install_interrupt_handling() {
  install_interrupt_handling();
  set_interrupt_cleanup(restore_terminal);
  for (std::size_t i = 0; i < std::size(JOB_CONTROL_SIGNALS); ++i) {
    struct sigaction previous;
    // A signal ignored by whoever started us stays ignored.
    job_control_handled[i] = !(sigaction(JOB_CONTROL_SIGNALS[i], nullptr, &previous) == 0 &&
                               previous.sa_handler == SIG_IGN);
  }
  // Outside a key read, a read that stopping and continuing interrupt goes on.
  handle_job_control(true);
}

std::string shell_path(const std::string& line) {
  return unescaped_path(line, std::getenv("HOME"));
}

std::string typed_output_path(const std::string& line) {
  return line;  // quotes and blanks may be part of a name here
}
