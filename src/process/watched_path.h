// What RemovableWatch (removable_watch.cpp) asks of each system's interrupt
// handling (interrupts_posix.cpp, interrupts_win32.cpp): the one name that
// an interruption removes (process/ only: never included by the layers
// above it).
#pragma once

#include <string>

/// From now on an interruption removes @p path ("" for nothing), in place of
/// the name set before. Kept in a form that the handler may read without
/// allocating or taking a lock. False when nothing is watched: @p path is
/// empty, or there was no memory to keep it in.
bool set_watched_path(const std::string& path);
