// Keeping a file aside before a new result takes its name: the dialogue
// keeps what a person had at an output's name as NAME~ when the new result
// differs from it. One implementation per platform for making the copy
// (backup_posix.cpp, backup_win32.cpp) and one shared comparison
// (backup.cpp). Nothing here prints: failures come back with errno set.
#pragma once

#include <cstdio>
#include <string>

#include "fs/files.h"

/// What stands at an output's name, measured against the new result.
enum EarlierFile {
  EARLIER_NONE,     ///< nothing worth keeping: no file, a device, a FIFO, a standard stream
  EARLIER_SAME,     ///< a regular file with exactly the bytes of the result
  EARLIER_DIFFERS,  ///< a regular file that differs, or one that cannot be read to compare
  EARLIER_UNKNOWN,  ///< the result cannot be flushed: its stream keeps the error for the commit
};

/// Compares the regular file at @p path (links followed) with everything in
/// @p result, a stream open for update that holds the new result. @p result
/// is flushed and read from its first byte; it is left at its end. A result
/// that cannot be read back counts as differing, so that the earlier file is
/// kept rather than lost; one that cannot even be flushed is left with its
/// error indicator set, for the commit to fail on and report.
EarlierFile compare_earlier_file(const std::string& path, std::FILE* result);

/// Makes @p backup_path hold the file at @p path (links followed), with its
/// permission bits, replacing whatever file stood at @p backup_path in one
/// step. On POSIX it is the same file under a second name (a copy where the
/// file system has none), and nothing needs doing when @p backup_path is a
/// second name of that file already; on Windows a copy. Either is put in
/// place under a temporary name beside @p backup_path and then renamed over
/// it; @p path itself is only read. An interruption of the run waits until
/// the backup is in place or given up. Returns false with errno set (nothing
/// changed at @p backup_path) when the backup cannot be made; then
/// @p left_behind (when given) names a temporary file beside @p backup_path
/// that could not be removed again, and why (its path stays empty when
/// none is left).
bool keep_backup(const std::string& path, const std::string& backup_path,
                 LeftBehind* left_behind = nullptr);

/// Whether @p path names a file worth keeping: a regular file that is not
/// one of the tool's own standard streams. Per system.
bool backup_candidate(const std::string& path);
