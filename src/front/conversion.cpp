/*
 * Turns the outcome of a conversion into messages on standard error and settles what becomes of
 * its output file. The two finishing functions commit a complete result; if it is incomplete or
 * the commit fails, they abandon the output and return false.
 */
#include "front/conversion.h"

#include <zlib.h>
#include <cerrno>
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
  // Z_ERRNO means a file failed, so the failed side picks which path to name; other statuses are
  // reported against the input.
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

bool finish_unpacking(OutputFile& output, bool whole, const std::string& output_name) {
  // A result that is not whole skips commit(), so the errno reported below is the one a failed
  // commit left.
  if (whole && output.commit()) {
    return true;
  }
  if (whole) {
    report_errno(output_name, "error writing output", errno);
  }
  const bool kept_existing = output.replaces_existing();
  if (!output.abandon(true)) {
    report_errno(output_name, "error keeping what was decoded", errno);
  }
  if (kept_existing) {
    report(output_name, "left as it was\n");
  }
  return false;
}

bool finish_packing(OutputFile& output, bool packed, const std::string& output_name) {
  if (packed && output.commit()) {
    return true;
  }
  if (packed) {
    report_errno(output_name, "error writing output", errno);
  }
  // Passing false, where unpacking passes true, drops the partial container, also after a failed
  // commit.
  output.abandon(false);
  return false;
}
