/*
 * Writes failure messages to standard error in pieces: the prefix first, then the status's fixed
 * text or, for Z_ERRNO, a line for each standard stream whose error indicator is set.
 */
#include "codec/status_report.h"

#include <zlib.h>
#include <cstdio>
#include <cstring>

const char* codec_status_text(int code) {
  switch (code) {
    case Z_VERSION_ERROR:
      return "zlib version mismatch!\n";
    case Z_MEM_ERROR:
      return "out of memory\n";
    case Z_DATA_ERROR:
      return "invalid or incomplete deflate data\n";
    case Z_STREAM_ERROR:
      return "invalid compression level\n";
    default:
      // Empty rather than null, since report_codec_status hands the result straight to fputs.
      return "";
  }
}

void report_codec_status(int code) {
  std::fputs(MESSAGE_PREFIX, stderr);
  if (code == Z_ERRNO) {
    // Only the standard streams are consulted, whatever the pipe worked on.
    if (std::ferror(stdin)) {
      std::fputs("error reading stdin\n", stderr);
    }
    if (std::ferror(stdout)) {
      std::fputs("error writing stdout\n", stderr);
    }
    return;
  }
  std::fputs(codec_status_text(code), stderr);
}

void report_staging_failure(StagingReport how, const char* file, int error_number) {
  if (how == STAGING_REPORT_FIXED) {
    // This text carries its own line ends and no prefix; file and error_number go unused here.
    std::fputs(STAGING_FAILURE_TEXT, stderr);
    return;
  }
  std::fprintf(stderr, "%s%s: cannot create a temporary file: %s\n", MESSAGE_PREFIX, file,
               std::strerror(error_number));
}
