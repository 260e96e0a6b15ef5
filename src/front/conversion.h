// What both front doors, the dialogue and the option mode, say about a
// conversion: one message shape, "Tavrelo: FILE: what failed".
#pragma once

#include <string>

#include "codec/stream_pipes.h"
#include "platform/files.h"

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

/// Finishes an unpacking written into @p output, named @p output_name in
/// messages. When @p whole, the output is moved to its name. Otherwise (the
/// failure is already reported) what was decoded stays under the name, so
/// that it can be salvaged, unless a file stood there: a file that existed
/// is worth more than part of a new one, so it stays as it was, and a line
/// says so. Returns whether the whole output reached its name.
bool finish_unpacking(OutputFile& output, bool whole, const std::string& output_name);

/// Finishes a packing written into @p output: the container is moved to its
/// name when @p packed, and dropped otherwise (the failure is already
/// reported), so that no cut-short container is ever left. Returns whether
/// the container reached its name.
bool finish_packing(OutputFile& output, bool packed, const std::string& output_name);
