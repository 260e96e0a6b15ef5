// Turns a codec status into a short message on standard error.
#pragma once

/// Prefix of every message the tool writes to standard error.
constexpr const char* MESSAGE_PREFIX = "Tavrelo: ";

/// Text written to standard error when a staging file cannot be made.
constexpr const char* STAGING_FAILURE_TEXT =
    "\nCouldn't create a bloody temporary file\naborting...\n";

/// How a staging file that cannot be made is reported.
enum StagingReport {
  STAGING_REPORT_FIXED,  ///< the dialogue's fixed STAGING_FAILURE_TEXT: its run ends there
  STAGING_REPORT_NAMED,  ///< "Tavrelo: FILE: cannot create a temporary file: REASON", for
                         ///< a run that goes on with the next file
};

/// Reports, as @p how says, that no staging file could be made for @p file;
/// @p error_number is errno from the attempt.
void report_staging_failure(StagingReport how, const char* file, int error_number);

/// The fixed text for @p code after the prefix, line end included, or "" for
/// codes that have none (Z_BUF_ERROR, Z_ERRNO, zero, positive and unknown
/// codes): "zlib version mismatch!\n" (-6), "out of memory\n" (-4),
/// "invalid or incomplete deflate data\n" (-3), "invalid compression level\n" (-2).
const char* codec_status_text(int code);

/// Writes "Tavrelo: " and then the text of @p code to standard error. For
/// Z_ERRNO the text depends on the standard streams: "error reading stdin\n"
/// when standard input's error indicator is set, then "error writing stdout\n"
/// when standard output's is; both, one or neither. Indicators are read, not
/// changed. Results of the writes are not examined; always returns.
void report_codec_status(int code);
