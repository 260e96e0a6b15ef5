// What both front doors, the dialogue and the option mode, say about a
// conversion: one message shape, "Tavrelo: FILE: what failed".
#pragma once

#include <string>

#include "codec/stream_pipes.h"

/// Writes "Tavrelo: FILE: TEXT" to standard error; @p text ends the line.
void report(const std::string& file, const char* text);

/// Writes "Tavrelo: FILE: WHAT: REASON" and a line end to standard error,
/// REASON being the system's text for @p error_number.
void report_errno(const std::string& file, const char* what, int error_number);

/// Says why an unpacking of @p input_path into @p output_path ended with
/// @p status, with the details in @p pipe: which file failed to read or
/// write, or what was wrong with the data.
void report_unpacking(int status, const PipeOutcome& pipe, const std::string& input_path,
                      const std::string& output_path);
