#include "convert/messages.h"

#include <zlib.h>
#include <cstdio>
#include <cstring>

#include "codec/status_text.h"

void begin_message() {
  // What standard output still holds (a statistics line without its line
  // end, say) comes first, so that on a screen a message never cuts into it.
  std::fflush(stdout);
}

void report(const std::string& file, const char* text) {
  begin_message();
  std::fprintf(stderr, "%s%s: %s", MESSAGE_PREFIX, file.c_str(), text);
}

void report_errno(const std::string& file, const char* what, int error_number) {
  begin_message();
  std::fprintf(stderr, "%s%s: %s: %s\n", MESSAGE_PREFIX, file.c_str(), what,
               std::strerror(error_number));
}

namespace {

// Whether warn() stays silent: one setting for the whole run, so that every
// warning, wherever it comes from, obeys it.
bool warnings_silenced = false;

}  // namespace

void set_quiet(bool quiet) {
  warnings_silenced = quiet;
}

void warn(const std::string& file, const char* text) {
  if (warnings_silenced) {
    return;
  }
  begin_message();
  std::fprintf(stderr, "%s%s: warning: %s\n", MESSAGE_PREFIX, file.c_str(), text);
}

void notice(const std::string& file, const char* text) {
  if (warnings_silenced) {
    return;
  }
  begin_message();
  std::fprintf(stderr, "%s%s: %s\n", MESSAGE_PREFIX, file.c_str(), text);
}

void report_unpacking(int status, const PipeOutcome& pipe, const std::string& input_name,
                      const std::string& output_name) {
  if (status == Z_ERRNO) {
    if (pipe.failed_side == PIPE_SIDE_SOURCE) {
      report_errno(input_name, "error reading input", pipe.error_number);
    } else {
      report_errno(output_name, "error writing output", pipe.error_number);
    }
    return;
  }
  const char* text = codec_status_text(status);
  if (*text != '\0') {
    report(input_name, text);
  } else {
    begin_message();
    std::fprintf(stderr, "%s%s: unpacking failed (zlib status %d)\n", MESSAGE_PREFIX,
                 input_name.c_str(), status);
  }
}

void report_standard_streams(const StandardStreamsResult& result) {
  report_errno(result.device, "cannot be opened in place of a closed standard stream",
               result.error_number);
}
