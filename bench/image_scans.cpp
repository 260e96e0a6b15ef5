/*
 * Writes test images to disk, runs the tool's -s on them as child processes, and judges CPU time
 * and peak memory against fixed goals. Both entry points print a markdown table, take the median
 * of several runs and fold the goals into the bool they return; a child that fails goes to give_up
 * instead. The first sets the tool against the bare scan and against unpacking the same containers
 * as loose files. The second sets the tool against itself as crafted images grow. Each run
 * overwrites the same child.out in the scratch folder, so runs must go one after another.
 */
#include "image_scans.h"

#include <fcntl.h>
#include <sys/resource.h>  // rusage
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crafted_images.h"
#include "mixed_data.h"
#include "scratch_files.h"

namespace {

constexpr std::size_t MIB = 1024 * 1024;
constexpr double BARE_GOAL = 1.3;   // tavrelo's CPU at most 1.3 of the bare scan's
constexpr double LOOSE_GOAL = 1.2;  // and on the dense image 1.2 of -d on loose files
constexpr long MEMORY_CEILING_KIB = 16 * 1024;

// What one finished child cost and printed; out holds its whole standard output.
struct ChildRun {
  double cpu_seconds = 0.0;
  long peak_kib = 0;
  std::string out;
};

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs @p argv with standard output into a file, read back, and gives its
// CPU time and peak resident set; gives up when it does not exit with 0.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string out_path = scratch + "/child.out";
  // These pointers borrow argv's strings, so argv must stay alive until execv; the null added
  // after them marks the end of the list.
  std::vector<char*> pointers;
  for (const std::string& word : argv) {
    pointers.push_back(const_cast<char*>(word.c_str()));
  }
  pointers.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_device = open("/dev/null", O_RDWR);
    if (out < 0 || null_device < 0 || dup2(null_device, STDIN_FILENO) < 0 ||
        dup2(out, STDOUT_FILENO) < 0) {
      // _exit leaves the parent's exit handlers and inherited stdio buffers alone. Both 126 and
      // 127 are nonzero, so a failed setup or execv reaches the parent as a failed run.
      _exit(126);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where getrusage would add up all children so far. A
  // child ended by a signal fails the WIFEXITED test.
  if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    give_up(argv[0] + " failed on " + argv.back());
  }
  ChildRun run;
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  // In KiB on Linux. The peak there also covers the moment between fork and execv, when the child
  // still has this process's pages, so large buffers held here during a run would raise it.
  run.peak_kib = usage.ru_maxrss;
  const Bytes out = read_file(out_path);
  run.out.assign(out.begin(), out.end());
  return run;
}

// Sorts its own copy and needs at least one value. An even count gives the upper of the middle
// two: of 4 values, the one at index 2.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Writes @p mib MiB of pseudo-random bytes to @p path, a few MiB at a time.
void write_random_image(const std::string& path, std::size_t mib, std::uint64_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    give_up("cannot create " + path);
  }
  // The file grows by whole blocks of 4 MiB: 64 MiB takes 16 rounds, and a size between multiples
  // of 4 is rounded up.
  std::vector<std::uint64_t> block(4 * MIB / 8);
  // An xorshift generator never leaves state 0; the + 1 makes seed 0 start from 1. The state
  // carries on from block to block, so blocks differ, and a seed gives the same image each time.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t written = 0; written < mib * MIB; written += 4 * MIB) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (std::fwrite(block.data(), 8, block.size(), file) != block.size()) {
      give_up("cannot write " + path);
    }
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can first show here.
  if (std::fclose(file) != 0) {
    give_up("cannot write " + path);
  }
}

// The dense image: game-like filler (mixed data) and containers of each kind
// in turn, of 2 to 64 KiB of mixed data; each container is also written as
// a loose file into @p loose, named in @p loose_files. Returns how many.
std::size_t write_dense_image(const std::string& path, std::size_t mib, const std::string& loose,
                              std::vector<std::string>& loose_files) {
  const Bytes pool = mixed_data(16 * MIB, 7);
  Bytes image;
  image.reserve(mib * MIB);
  std::uint64_t state = 12345;
  // The low bits of such a generator repeat after short periods, so the top 31 are used; range
  // must be above 0. The fixed start makes every run build the same image.
  auto next = [&state](std::uint64_t range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % range;
  };
  std::size_t count = 0;
  static const char* const extensions[] = {".1172", ".1173", ".zlib"};
  make_dir(loose);
  for (;;) {
    const std::size_t filler = 8 * 1024 + next(120 * 1024);
    const std::size_t plain = 2 * 1024 + next(62 * 1024);
    // Filler is below 128 KiB, so starting at least that far from the pool's end keeps the slice
    // inside it.
    const std::size_t from = next(pool.size() - 128 * 1024);
    const int kind = static_cast<int>(count % 3);
    const Bytes container = container_of(pool.data() + next(pool.size() - plain), plain, kind, 9);
    // Tested before anything is added, so a container is never cut. The pair that does not fit is
    // dropped, along with its loose file.
    if (image.size() + filler + container.size() > mib * MIB) {
      break;
    }
    image.insert(image.end(), pool.begin() + static_cast<long>(from),
                 pool.begin() + static_cast<long>(from + filler));
    image.insert(image.end(), container.begin(), container.end());
    const std::string name = loose + "/c" + std::to_string(count) + extensions[kind];
    write_file(name, container);
    loose_files.push_back(name);
    ++count;
  }
  // Fills the gap left by the dropped pair, which is far smaller than the pool, to bring the image
  // to exactly mib MiB.
  image.insert(image.end(), pool.begin(),
               pool.begin() + static_cast<long>(mib * MIB - image.size()));
  write_file(path, image);
  return count;
}

std::size_t rows_of(const std::string& listing) {
  const std::size_t lines =
      static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
  // Three lines are 2 rows; empty output gives 0 rather than wrapping below zero.
  return lines > 0 ? lines - 1 : 0;  // the header
}

const char* verdict(bool met) {
  return met ? "met" : "missed";
}

}  // namespace

bool run_image_scans(const ImageScanOptions& options) {
  // Counts as met, so a build without the bare scan does not fail; the loose-file comparison is
  // left out too.
  if (options.bare_scan.empty()) {
    std::printf("Image scans: no bare scan without ISA-L; left out.\n\n");
    return true;
  }
  const std::string& root = options.scratch;
  make_dir(root);
  struct Image {
    std::string label;
    std::string path;
    std::size_t planted = 0;
    bool dense = false;
  };
  std::vector<Image> images;
  std::vector<std::string> loose_files;
  for (std::size_t mib : options.random_mib) {
    std::fprintf(stderr, "scans: writing %zu MiB of random bytes\n", mib);
    images.push_back({std::to_string(mib) + " MiB, random",
                      root + "/random-" + std::to_string(mib) + ".img", 0, false});
    write_random_image(images.back().path, mib, mib);
  }
  std::fprintf(stderr, "scans: writing the dense image of %zu MiB\n", options.dense_mib);
  Image dense{std::to_string(options.dense_mib) + " MiB, dense", root + "/dense.img", 0, true};
  // Also fills loose_files, which the unpacking below needs. planted must be set before the image
  // is copied into the list.
  dense.planted = write_dense_image(dense.path, options.dense_mib, root + "/loose", loose_files);
  images.push_back(dense);

  std::printf(
      "Image scans: CPU (user plus system) of the whole process, median of %d runs;\n"
      "the bare scan maps the whole file and runs memchr and isal_inflate on every\n"
      "candidate.\n\n",
      options.repeat);
  std::printf(
      "| image | bare scan | tavrelo -s | ratio | found: planted / bare / tavrelo | peak "
      "memory, bare / tavrelo |\n|---|---:|---:|---:|---|---:|\n");
  bool met = true;
  long highest = 0;
  double dense_scan = 0.0;
  for (const Image& image : images) {
    std::vector<double> bare_cpu, tool_cpu;
    std::vector<long> bare_kib, tool_kib;
    std::string bare_out, tool_out;
    // The two programs take turns within a round, so a slow spell of the machine touches both.
    for (int round = 0; round < options.repeat; ++round) {
      std::fprintf(stderr, "scans: %s, round %d of %d\n", image.label.c_str(), round + 1,
                   options.repeat);
      const ChildRun bare = run_child({options.bare_scan, image.path}, root);
      const ChildRun tool = run_child({options.tool, "-s", image.path}, root);
      bare_cpu.push_back(bare.cpu_seconds);
      tool_cpu.push_back(tool.cpu_seconds);
      bare_kib.push_back(bare.peak_kib);
      tool_kib.push_back(tool.peak_kib);
      bare_out = bare.out;
      tool_out = tool.out;
    }
    const double ratio = median(tool_cpu) / median(bare_cpu);
    met = met && ratio <= BARE_GOAL;
    // Only the tool's peak is held to the ceiling; the bare scan maps the whole file, and its peak
    // is just printed.
    highest = std::max(highest, median(tool_kib));
    if (image.dense) {
      dense_scan = median(tool_cpu);
    }
    // The three counts are for the reader and do not affect the result. Random images show 0
    // planted, though a scan may still find a stream there by chance.
    std::printf("| %s | %.3f s | %.3f s | %.3f | %s / %llu / %zu | %ld / %ld KiB |\n",
                image.label.c_str(), median(bare_cpu), median(tool_cpu), ratio,
                image.dense ? std::to_string(image.planted).c_str() : "0",
                std::strtoull(bare_out.c_str(), nullptr, 10), rows_of(tool_out), median(bare_kib),
                median(tool_kib));
  }

  // The same containers as loose files, unpacked in one process.
  std::vector<double> loose_cpu;
  // All names go on one command line, so process start-up is paid once, as it is for the scan.
  std::vector<std::string> unpack = {options.tool, "-d", "-f"};
  unpack.insert(unpack.end(), loose_files.begin(), loose_files.end());
  for (int round = 0; round < options.repeat; ++round) {
    std::fprintf(stderr, "scans: -d on %zu loose files, round %d of %d\n", loose_files.size(),
                 round + 1, options.repeat);
    loose_cpu.push_back(run_child(unpack, root).cpu_seconds);
  }
  // A scan of 0.55 s against 0.50 s of unpacking gives 1.10, within the goal.
  const double loose_ratio = dense_scan / median(loose_cpu);
  std::printf(
      "\n`tavrelo -d -f` on the dense image's %zu containers as loose files: %.3f s; "
      "the scan takes %.3f of it.\n\n",
      loose_files.size(), median(loose_cpu), loose_ratio);
  const bool loose_met = loose_ratio <= LOOSE_GOAL;
  const bool memory_met = highest < MEMORY_CEILING_KIB;
  std::printf(
      "Goals: tavrelo -s at most %.1f of the bare scan on every image: %s; on the dense image "
      "at most %.1f of -d on the loose files: %s; peak memory under %ld KiB: %s.\n\n",
      BARE_GOAL, verdict(met), LOOSE_GOAL, verdict(loose_met), MEMORY_CEILING_KIB,
      verdict(memory_met));
  return met && loose_met && memory_met;
}

bool run_crafted_scans(const ImageScanOptions& options) {
  // Four times the bytes cost about 4 times the CPU when the work is linear and about 16 times
  // when it is quadratic; 5 leaves room for noise but not for the latter.
  constexpr double GROWTH_GOAL = 5.0;  // 4 MiB at most 5 times 1 MiB
  constexpr double CPU_GOAL = 1.0;     // and under a second
  const std::string root = options.scratch + "/crafted";
  make_dir(root);
  std::printf(
      "Crafted images: tavrelo -s, CPU (user plus system) of the whole process, median of %d "
      "runs.\n\n| image | 1 MiB | 4 MiB | 16 MiB | 4 MiB / 1 MiB |\n"
      "|---|---:|---:|---:|---:|\n",
      options.repeat);
  bool met = true;
  for (crafted::Kind kind : crafted::ALL) {
    double cpu[3] = {};
    const std::size_t sizes[3] = {1, 4, 16};
    for (int i = 0; i < 3; ++i) {
      // Named by size alone, so each kind replaces the one before and at most three images stay on
      // disk.
      const std::string path = root + "/crafted-" + std::to_string(sizes[i]) + ".img";
      write_file(path, crafted::image(kind, sizes[i] * MIB));
      std::vector<double> runs;
      for (int round = 0; round < options.repeat; ++round) {
        std::fprintf(stderr, "scans: %s, %zu MiB, round %d of %d\n", crafted::name_of(kind),
                     sizes[i], round + 1, options.repeat);
        const ChildRun run = run_child({options.tool, "-s", path}, root);
        // The chains and the bomb hold no final block, and the fixed-block unit decodes to no
        // bytes, so none of their units is a container to list.
        if (rows_of(run.out) != 0) {
          give_up(std::string("a crafted image gave rows: ") + crafted::name_of(kind));
        }
        runs.push_back(run.cpu_seconds);
      }
      cpu[i] = median(runs);
    }
    // A run of a hundredth of a second is measured no finer than that.
    const double growth = cpu[1] / std::max(cpu[0], 0.01);
    // With 0.004 s for 1 MiB and 0.03 s for 4 MiB, growth is 0.03 / 0.01 = 3.0, which passes. The
    // 16 MiB time is printed but not judged.
    met = met && growth <= GROWTH_GOAL && cpu[1] < CPU_GOAL;
    std::printf("| %s | %.3f s | %.3f s | %.3f s | %.1f |\n", crafted::name_of(kind), cpu[0],
                cpu[1], cpu[2], growth);
  }
  std::printf(
      "\nGoals: 4 MiB in at most %.0f times the CPU of 1 MiB (1 MiB taken as at least 0.01 s) "
      "and under %.0f s, for each: %s.\n\n",
      GROWTH_GOAL, CPU_GOAL, verdict(met));
  return met;
}
