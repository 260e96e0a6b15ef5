// Scans of images, timed by the CPU of the whole process and measured for
// peak memory: tavrelo -s against a bare C program (bare_scan.c: memchr and
// isal_inflate over the whole file mapped) on images of random bytes of
// several sizes and on one dense with containers, and on that one also
// against tavrelo -d unpacking the same containers as loose files.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Options of the scan benchmark.
struct ImageScanOptions {
  std::string tool;       ///< tavrelo
  std::string bare_scan;  ///< the bare scan; "" when not built
  std::string scratch;    ///< a folder of its own to work in
  int repeat = 3;         ///< runs of each; each figure is the median
  std::vector<std::size_t> random_mib = {64, 256, 1024};  ///< random images
  std::size_t dense_mib = 256;                            ///< the dense image
};

/// Measures every row and prints the tables and the goals as markdown;
/// returns whether every goal was met. Gives up (exit 1) when a run fails.
bool run_image_scans(const ImageScanOptions& options);

/// Scans of the crafted images (crafted_images.h) of 1, 4 and 16 MiB by
/// tavrelo -s: their CPU, and the goals (4 MiB in at most 5 times
/// the time of 1 MiB, and under a second); returns whether they were met.
bool run_crafted_scans(const ImageScanOptions& options);
