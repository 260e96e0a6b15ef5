// Rebuilds of an image from its extraction folder, timed by the CPU of the
// whole process and measured for peak memory: tavrelo --rebuild with
// nothing changed against a bare C program (bare_crc.c) that reads the
// image and the folder's files once and computes their CRC-32s, and with a
// tenth of the files edited against that plus tavrelo -2 packing the edited
// files in one process.
#pragma once

#include <cstddef>
#include <string>

/// Options of the rebuild benchmark.
struct RebuildRunOptions {
  std::string tool;             ///< tavrelo
  std::string bare_crc;         ///< the bare program
  std::string measured_run;     ///< what starts each run and reports its CPU and memory
  std::string scratch;          ///< a folder of its own to work in
  int repeat = 3;               ///< runs of each; each figure is the median
  std::size_t image_mib = 256;  ///< the image, dense with containers
};

/// Measures every row and prints the table and the goals as markdown;
/// returns whether every goal was met. Gives up (exit 1) when a run fails
/// or a rebuild gives other bytes than it must.
bool run_rebuilds(const RebuildRunOptions& options);
