#include "convert/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "convert/progress.h"
#include "fs/files.h"
#include "process/jobs.h"

namespace {

// One setting for the whole run, so that every warning, wherever it comes
// from, obeys it.
bool warnings_silenced = false;

// Where the lines of the work the calling thread does go while a piece of
// work of several at once holds them: kept in the work's job context, which
// the pool hands to every thread that works for it, so that the lines of
// work split over threads still wait for its turn. Null: straight to the
// streams.
HeldMessages* holding() {
  return static_cast<HeldMessages*>(job_context());
}

// A holder may take lines from more than one thread at a time (work split
// over threads that prints where it holds nothing of its own).
std::mutex& held_lock() {
  static std::mutex lock;
  return lock;
}

// Lines of several threads never cut into each other.
std::mutex& streams_lock() {
  static std::mutex lock;
  return lock;
}

// The text of @p format and @p arguments.
std::string formatted(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) {
    return std::string();
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, arguments);
  text.pop_back();
  return text;
}

// Sends a whole line or row to @p to, or (null) to its stream at once.
void deliver(HeldMessages* to, bool to_output, const std::string& text, bool failure) {
  if (to != nullptr) {
    to->add(to_output, text, failure);
    return;
  }
  std::lock_guard<std::mutex> held(streams_lock());
  if (to_output) {
    erase_progress_line();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } else {
    begin_message();
    std::fputs(text.c_str(), stderr);
  }
}

// Sends a whole line to standard error, or holds it for its turn.
void send_error_line(const std::string& line, bool failure = false) {
  deliver(holding(), false, line, failure);
}

// Sends a whole row to standard output at once, or holds it for its turn.
void send_output_row(const std::string& row) {
  deliver(holding(), true, row, false);
}

constexpr const char* USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";

// A text of ours on standard output did not end its line (the statistics
// line): a message must not be glued to it.
std::atomic<bool> output_line_open{false};

// Whether standard error shows on the same screen or in the same file as
// standard output: only then does an open line there concern a message.
// Asked once a run; both on a terminal counts as one screen.
bool error_shares_output() {
  static const bool shared = same_file(identity_of_stream(stdout), identity_of_stream(stderr)) ||
                             (stream_is_terminal(stdout) && stream_is_terminal(stderr));
  return shared;
}

// Writes PREFIX, FILE and ": " when @p file is given, then the text, then
// the line end; the one place that knows a message's shape.
// A message that tells a failure (@p failure) says so to the work it is of.
void write_message(const std::string* file, const char* infix, const char* format,
                   std::va_list arguments, bool failure) {
  std::string line;
  if (file == nullptr && *format == '\n') {
    output_line_open = false;  // the message brings a line end of its own
    line += '\n';
    ++format;
  }
  line += MESSAGE_PREFIX;
  if (file != nullptr) {
    line += shown(*file) + ": ";
  }
  line += infix;
  line += formatted(format, arguments);
  line += '\n';
  send_error_line(line, failure);
}

}  // namespace

void begin_message() {
  // The progress line goes first; then what standard output still holds
  // (a statistics line without its line end, say), so that on a screen a
  // message never cuts into it, and the open line is ended.
  erase_progress_line();
  std::fflush(stdout);
  end_output_line();
}

void end_output_line() {
  if (output_line_open) {
    output_line_open = false;
    if (error_shares_output()) {
      std::fputc('\n', stderr);
    }
  }
}

void report(const std::string& file, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "", format, arguments, true);
  va_end(arguments);
}

void report_errno(const std::string& file, const char* what, int error_number) {
  report(file, "%s: %s", what, std::strerror(error_number));
}

void report_read_error(const std::string& file, const char* what, int error_number) {
  report(file, "%s: %s", what,
         error_number != 0 ? std::strerror(error_number) : "the file ended early");
}

void report_run(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_message(nullptr, "", format, arguments, true);
  va_end(arguments);
}

void warn(const std::string& file, const char* format, ...) {
  if (warnings_silenced) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "warning: ", format, arguments, false);
  va_end(arguments);
}

void notice(const std::string& file, const char* format, ...) {
  if (warnings_silenced) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "", format, arguments, false);
  va_end(arguments);
}

int report_usage(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_message(nullptr, "", format, arguments, true);
  va_end(arguments);
  send_error_line(USAGE_HINT);
  return EXIT_STATUS_USAGE;
}

void tell(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string line = formatted(format, arguments) + "\n";
  va_end(arguments);
  send_error_line(line);
}

void inform(const char* format, ...) {
  if (warnings_silenced) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  write_message(nullptr, "", format, arguments, false);
  va_end(arguments);
}

void write_output(const char* format, ...) {
  erase_progress_line();
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length > 0) {
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, arguments);
    text.pop_back();
    std::fputs(text.c_str(), stdout);
    output_line_open = text.back() != '\n';
  }
  va_end(arguments);
}

void output_line_ended() {
  output_line_open = false;
}

std::string shown(const std::string& name) {
  std::string text;
  text.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\r':
        text += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          static const char digits[] = "0123456789abcdef";
          text += "\\x";
          text += digits[byte >> 4];
          text += digits[byte & 0x0F];
        } else {
          text += c;
        }
    }
  }
  return text;
}

void list_row(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string row = formatted(format, arguments) + "\n";
  va_end(arguments);
  send_output_row(row);
}

void report_text(const char* text) {
  send_error_line(text, true);
}

void HeldMessages::add(bool to_output, std::string text, bool failure) {
  {
    const std::lock_guard<std::mutex> held(held_lock());
    failed_ = failed_ || failure;
    if (hold_lines_) {
      pieces_.push_back(Line{to_output, std::move(text), failure});
      return;
    }
  }
  deliver(outer_, to_output, text, failure);
}

void HeldMessages::release() {
  std::vector<Line> pieces;
  {
    const std::lock_guard<std::mutex> held(held_lock());
    pieces.swap(pieces_);
  }
  HeldMessages* const to = holding();
  for (const Line& piece : pieces) {
    deliver(to, piece.to_output, piece.text, piece.failure);
  }
}

bool HeldMessages::failed() const {
  const std::lock_guard<std::mutex> held(held_lock());
  return failed_;
}

HoldMessages::HoldMessages(HeldMessages& held)
    : outer_(static_cast<HeldMessages*>(set_job_context(&held))) {
  held.outer_ = outer_;
}

HoldMessages::~HoldMessages() {
  set_job_context(outer_);
}

void with_streams_held(const std::function<void()>& body) {
  std::lock_guard<std::mutex> held(streams_lock());
  body();
}

void set_quiet(bool quiet) {
  warnings_silenced = quiet;
}
