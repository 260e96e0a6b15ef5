// Whole runs of programs, timed by the CPU they take: tavrelo as users run
// it, against the bare C program (bare_main.c) on zlib and on ISA-L doing
// the same work, over big files, over many small files in one process, and
// one process per file.
#pragma once

#include <string>
#include <vector>

#include "mixed_data.h"

/// How one or more runs of a program went.
struct CpuRun {
  bool ok = false;            ///< every run started and exited with status 0
  double cpu_seconds = 0.0;   ///< user plus system time of all the runs' processes, threads too
  double wall_seconds = 0.0;  ///< from starting the process to having waited for it
};

/// Runs @p argv (the program first) with standard input and output on
/// /dev/null and standard error into @p error_log, and waits for it. A
/// non-empty @p cores keeps the process on those processors alone (Linux;
/// elsewhere it is not started and the run fails).
CpuRun run_for_cpu(const std::vector<std::string>& argv, const std::string& error_log,
                   const std::vector<int>& cores = {});

/// One of the small files of the many-files rows.
struct SmallFile {
  std::string stem;  ///< "s0000" and on: the containers' names, "p0000" the plain files'
  Bytes plain;       ///< of mixed data, log-uniform between 2 and 300 KiB
  bool long_form;    ///< its container to unpack is 1173 (every other file), else 1172
  Bytes container;   ///< that container, as zlib at level 9 makes it
  Bytes packed;      ///< the 1172 container that packing the plain bytes must give
};

/// The @p count small files, the same ones on every run.
std::vector<SmallFile> make_small_files(int count);

/// Options of the whole-run benchmark.
struct WholeRunOptions {
  std::string tool;             ///< tavrelo
  std::string bare_zlib;        ///< the bare program on zlib
  std::string bare_isal;        ///< the bare program on ISA-L; "" when not built
  std::string scratch;          ///< a folder of its own to work in
  int repeat = 5;               ///< rounds; each row's figure is the median
  int small_files = 2000;       ///< files of the many-files rows
  int per_process_files = 200;  ///< files of the process-per-file rows
};

/// Measures every row, prints the table and the goals as markdown, and
/// returns whether every goal was met. Gives up (exit 1) when a run fails or
/// writes other bytes than zlib's.
bool run_whole_runs(const WholeRunOptions& options);
