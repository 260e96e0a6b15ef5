// Whole runs of tavrelo on many small files with -j N, for N = 1, 2, 4, 8
// and 0 (every core the process may run on): the wall clock of each against
// -j 1's, and the CPU the pool adds (the whole process, every thread).
#pragma once

#include <string>

/// Options of the -j benchmark.
struct JobRunOptions {
  std::string tool;        ///< tavrelo
  std::string scratch;     ///< a folder of its own to work in
  int repeat = 3;          ///< rounds; each figure is the median
  int small_files = 2000;  ///< the files of every run (those of the whole runs)
};

/// Measures every row, prints the table and the goals as markdown, and
/// returns whether every goal that applies on this machine was met. Gives
/// up (exit 1) when a run fails or writes other bytes than zlib's.
bool run_job_runs(const JobRunOptions& options);
