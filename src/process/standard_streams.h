// Making sure the three standard streams exist before anything else is
// opened. One implementation per platform (standard_streams_posix.cpp,
// standard_streams_win32.cpp).
#pragma once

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
