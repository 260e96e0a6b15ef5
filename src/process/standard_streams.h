// The three standard streams: making sure they exist before anything else
// is opened, and telling whether a file is one of them. One implementation
// per platform (standard_streams_posix.cpp, standard_streams_win32.cpp).
#pragma once

#include "fs/files.h"

/// How putting the missing standard streams in place went.
struct StandardStreamsResult {
  bool ok = true;           ///< every standard stream is there
  const char* device = "";  ///< when not: the device that could not stand in
  int error_number = 0;     ///< and errno from the attempt
};

/// Puts the null device in place of every standard stream (input, output,
/// error) that the process was started without, so that no file opened
/// later can take its place: a prompt would read from that file, and
/// messages would be written into it. Call first thing, before any file is
/// opened. Prints nothing: a failure comes back for the caller to report
/// (standard error may be the stream that is missing).
StandardStreamsResult open_missing_standard_streams();

/// The standard streams, one bit each, for is_standard_stream.
enum StandardStream : unsigned {
  STANDARD_INPUT = 1u,
  STANDARD_OUTPUT = 2u,
  STANDARD_ERROR = 4u,
  ANY_STANDARD_STREAM = 7u,
};

/// Whether @p file is the file on disk behind one of the tool's standard
/// streams named in @p which (bits of StandardStream): a file written
/// through such a stream must never be replaced under it, and one read
/// through it is an input. False for an unknown identity. On POSIX what the
/// streams are is asked once a run, after open_missing_standard_streams:
/// they stay the same files for as long as it lasts.
bool is_standard_stream(const FileIdentity& file, unsigned which);
