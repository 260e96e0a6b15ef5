#include "front/conversion.h"

#include <zlib.h>
#include <cstdio>
#include <cstring>

#include "codec/status_report.h"

void report(const std::string& file, const char* text) {
  std::fprintf(stderr, "%s%s: %s", MESSAGE_PREFIX, file.c_str(), text);
}

void report_errno(const std::string& file, const char* what, int error_number) {
  std::fprintf(stderr, "%s%s: %s: %s\n", MESSAGE_PREFIX, file.c_str(), what,
               std::strerror(error_number));
}

void report_unpacking(int status, const PipeOutcome& pipe, const std::string& input_path,
                      const std::string& output_path) {
  if (status == Z_ERRNO) {
    if (pipe.failed_side == PIPE_SIDE_SOURCE) {
      report_errno(input_path, "error reading input", pipe.error_number);
    } else {
      report_errno(output_path, "error writing output", pipe.error_number);
    }
    return;
  }
  const char* text = codec_status_text(status);
  if (*text != '\0') {
    report(input_path, text);
  } else {
    std::fprintf(stderr, "%s%s: unpacking failed (zlib status %d)\n", MESSAGE_PREFIX,
                 input_path.c_str(), status);
  }
}
