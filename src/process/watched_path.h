// What RemovableWatch (removable_watch.cpp) asks of each system's interrupt
// handling (interrupts_posix.cpp, interrupts_win32.cpp): the names that an
// interruption removes, one in each slot (process/ only: never included by
// the layers above it).
#pragma once

#include <atomic>
#include <string>

/// How many names an interruption can remove: each conversion of as many
/// as may run at once (-j, at most 4096) watches one at a time, and a few
/// are to spare.
constexpr int WATCHED_SLOTS = 4096 + 64;

/// From now on an interruption removes @p path ("" for nothing) in place of
/// the name set before in @p slot (0 to WATCHED_SLOTS - 1). Kept in a form
/// that the handler may read without allocating or taking a lock, while
/// other threads set other slots. False when nothing is watched there:
/// @p path is empty, or there was no memory to keep it in.
bool set_watched_path(int slot, const std::string& path);

/// Takes the first slot of @p taken that no one holds, for a watch of its
/// own (files and folders keep a table each); -1 when every one is held.
int take_slot(std::atomic<bool> (&taken)[WATCHED_SLOTS]);
