#include "convert/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One setting for the whole run, so that every warning, wherever it comes
// from, obeys it.
bool warnings_silenced = false;
// Whether any failure was told: the run's status follows it.
bool failed = false;

constexpr const char* USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";

// Writes PREFIX, FILE and ": " when @p file is given, then the text, then
// the line end; the one place that knows a message's shape.
void write_message(const std::string* file, const char* infix, const char* format,
                   std::va_list arguments) {
  begin_message();
  if (file == nullptr && *format == '\n') {
    std::fputc('\n', stderr);
    ++format;
  }
  std::fputs(MESSAGE_PREFIX, stderr);
  if (file != nullptr) {
    std::fputs(file->c_str(), stderr);
    std::fputs(": ", stderr);
  }
  std::fputs(infix, stderr);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

}  // namespace

void begin_message() {
  // What standard output still holds (a statistics line without its line
  // end, say) comes first, so that on a screen a message never cuts into it.
  std::fflush(stdout);
}

void report(const std::string& file, const char* format, ...) {
  failed = true;
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "", format, arguments);
  va_end(arguments);
}

void report_errno(const std::string& file, const char* what, int error_number) {
  report(file, "%s: %s", what, std::strerror(error_number));
}

void report_run(const char* format, ...) {
  failed = true;
  std::va_list arguments;
  va_start(arguments, format);
  write_message(nullptr, "", format, arguments);
  va_end(arguments);
}

void warn(const std::string& file, const char* format, ...) {
  if (warnings_silenced) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "warning: ", format, arguments);
  va_end(arguments);
}

void notice(const std::string& file, const char* format, ...) {
  if (warnings_silenced) {
    return;
  }
  std::va_list arguments;
  va_start(arguments, format);
  write_message(&file, "", format, arguments);
  va_end(arguments);
}

int report_usage(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  write_message(nullptr, "", format, arguments);
  va_end(arguments);
  std::fputs(USAGE_HINT, stderr);
  return EXIT_STATUS_USAGE;
}

void tell(const char* format, ...) {
  begin_message();
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

void list_row(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::putchar('\n');
  std::fflush(stdout);
}

void report_text(const char* text) {
  failed = true;
  begin_message();
  std::fputs(text, stderr);
}

void set_quiet(bool quiet) {
  warnings_silenced = quiet;
}

bool failure_reported() {
  return failed;
}

void clear_reported_failures() {
  failed = false;
}
