// Making sure the three standard streams exist before anything else is
// opened. One implementation per platform (standard_streams_posix.cpp,
// standard_streams_win32.cpp).
#pragma once

/// Puts the null device in place of every standard stream (input, output,
/// error) that the process was started without, so that no file opened
/// later can take its place: a prompt would read from that file, and
/// messages would be written into it. Call first thing, before any file is
/// opened. Returns false, after a message on standard error (which may be
/// the stream that is missing), when a missing stream cannot be put in place.
bool open_missing_standard_streams();
