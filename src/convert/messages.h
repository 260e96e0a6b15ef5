// Every line the tool writes to standard error has one shape,
// "Tavrelo: FILE: what went wrong", and every run ends with one of a few
// exit statuses. Both front doors tell what happened through these; the
// layers below them print nothing.
#pragma once

#include <string>

#include "codec/stream_pipes.h"
#include "process/standard_streams.h"

/// Prefix of every message the tool writes to standard error.
constexpr const char* MESSAGE_PREFIX = "Tavrelo: ";

/// Exit statuses of a run.
enum ExitStatus {
  EXIT_STATUS_OK = 0,      ///< all went well, or the user quit in the menu
  EXIT_STATUS_FAILED = 1,  ///< something failed; a message on standard error says what
  EXIT_STATUS_USAGE = 2,   ///< the option mode's words are not a valid command
};

/// Flushes standard output before a message goes to standard error, so that
/// on a screen the two never cut into each other. Every message below does
/// it; a caller that writes a message of its own calls it first.
void begin_message();

/// Writes "Tavrelo: FILE: TEXT" to standard error; @p text ends the line.
void report(const std::string& file, const char* text);

/// Writes "Tavrelo: FILE: WHAT: REASON" and a line end to standard error,
/// REASON being the system's text for @p error_number.
void report_errno(const std::string& file, const char* what, int error_number);

/// Writes "Tavrelo: FILE: warning: TEXT" and a line end to standard error:
/// something the user should know of a conversion that still worked.
/// Writes nothing while warnings are silenced (set_quiet).
void warn(const std::string& file, const char* text);

/// Writes "Tavrelo: FILE: TEXT" and a line end to standard error, TEXT in
/// words of its own: like warn(), something the user should know of a
/// conversion that still worked, and silenced with it.
void notice(const std::string& file, const char* text);

/// Silences every warning line for the rest of the run (@p quiet true), or
/// lets them through again. Errors are always told.
void set_quiet(bool quiet);

/// Says why an unpacking of @p input_name into @p output_name ended with
/// @p status, with the details in @p pipe: which file failed to read or
/// write, or what was wrong with the data.
void report_unpacking(int status, const PipeOutcome& pipe, const std::string& input_name,
                      const std::string& output_name);

/// Says that a missing standard stream could not be put in place.
void report_standard_streams(const StandardStreamsResult& result);
