// tavrelo_bench: times packing and unpacking through tavrelo's pipes
// against zlib's own calls doing the same work; times whole runs of the tool
// by their CPU against a bare C program (whole_runs.h); and measures the peak
// memory of whole runs of the tool from a small to a large input; times
// whole runs on many small files with -j N by the wall clock (job_runs.h);
// scans images, and images crafted to make a scan slow (image_scans.h); and
// times rebuilds of an image from its extraction folder (rebuild_runs.h).
// Prints its results as markdown tables; exits 1 when any run fails or gives
// different bytes.
//
//   tavrelo_bench [--tool PATH] [--scratch DIR] [--repeat N] [--size-mib N]
//                 [--memory-repeat N] [--whole-repeat N] [--small-files N]
//                 [--jobs-repeat N] [--jobs-only 1] [--scan-repeat N]
//                 [--scan-max-mib N] [--scans-only 1]
//                 [--rebuild-repeat N] [--rebuild-mib N] [--rebuild-only 1]
#include <fcntl.h>   // open
#include <unistd.h>  // dup, dup2, sysconf
#include <zlib.h>    // zlibVersion
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "image_scans.h"
#include "job_runs.h"
#include "mixed_data.h"
#include "rebuild_runs.h"
#include "scratch_files.h"
#include "whole_runs.h"
#include "workloads.h"

namespace {

constexpr std::size_t MIB = 1024 * 1024;
constexpr double PACK_GOAL = 1.03;         // at most 3 % slower than zlib alone
constexpr double UNPACK_GOAL = 1.08;       // at most 8 % slower
constexpr long MEMORY_GOAL_KIB = 1024;     // the same peak, within 1 MiB, for 1 and 64 MiB
constexpr long MEMORY_CEILING_KIB = 4096;  // and under 4 MiB

struct Options {
  std::string tool = TAVRELO_BINARY;
  std::string scratch = "bench-scratch";
  int repeat = 7;
  std::size_t size_mib = 16;
  int memory_repeat = 3;
  int whole_repeat = 5;
  int small_files = 2000;
  int jobs_repeat = 3;
  bool jobs_only = false;
  int scan_repeat = 3;
  std::size_t scan_max_mib = 1024;  // random images above it are left out
  bool scans_only = false;
  int rebuild_repeat = 5;
  std::size_t rebuild_mib = 256;  // the rebuilt image; 1024 for the large one
  bool rebuilds_only = false;
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: tavrelo_bench [--tool PATH] [--scratch DIR] [--repeat N] [--size-mib N]"
      " [--memory-repeat N] [--whole-repeat N] [--small-files N] [--jobs-repeat N]"
      " [--jobs-only 1] [--scan-repeat N] [--scan-max-mib N] [--scans-only 1]"
      " [--rebuild-repeat N] [--rebuild-mib N] [--rebuild-only 1]\n",
      stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      usage();
    }
    const std::string value = argv[++i];
    const int number = std::atoi(value.c_str());
    if (name == "--tool") {
      options.tool = value;
    } else if (name == "--scratch") {
      options.scratch = value;
    } else if (name == "--repeat" && number > 0) {
      options.repeat = number;
    } else if (name == "--size-mib" && number > 0) {
      options.size_mib = static_cast<std::size_t>(number);
    } else if (name == "--memory-repeat" && number > 0) {
      options.memory_repeat = number;
    } else if (name == "--whole-repeat" && number > 0) {
      options.whole_repeat = number;
    } else if (name == "--small-files" && number > 0) {
      options.small_files = number;
    } else if (name == "--jobs-repeat" && number > 0) {
      options.jobs_repeat = number;
    } else if (name == "--jobs-only" && number > 0) {
      options.jobs_only = true;
    } else if (name == "--scan-repeat" && number > 0) {
      options.scan_repeat = number;
    } else if (name == "--scan-max-mib" && number > 0) {
      options.scan_max_mib = static_cast<std::size_t>(number);
    } else if (name == "--scans-only" && number > 0) {
      options.scans_only = true;
    } else if (name == "--rebuild-repeat" && number > 0) {
      options.rebuild_repeat = number;
    } else if (name == "--rebuild-mib" && number > 0) {
      options.rebuild_mib = static_cast<std::size_t>(number);
    } else if (name == "--rebuild-only" && number > 0) {
      options.rebuilds_only = true;
    } else {
      usage();
    }
  }
  return options;
}

void expect_same(const Bytes& got, const Bytes& expected, const std::string& what) {
  if (got != expected) {
    give_up(what + ": the bytes differ from zlib's (" + std::to_string(got.size()) + " against " +
            std::to_string(expected.size()) + ")");
  }
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The pack statistics line of tavrelo's packer goes to standard output; it
// is kept off the report while the runs go on.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null_output = open("/dev/null", O_WRONLY);
    dup2(null_output, STDOUT_FILENO);
    close(null_output);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_;
};

/// One way of doing the work, timed in both directions.
struct Contender {
  std::string name;
  std::function<bool()> pack;    ///< packs the input once; false on failure
  std::function<bool()> unpack;  ///< unpacks the reference container once
  std::string folder;            ///< where it writes out.1172 and out.bin; "" in memory
  bool judged = false;           ///< tavrelo's own: held to the goals
  std::vector<double> pack_seconds = {};
  std::vector<double> unpack_seconds = {};
};

// Removes the output of the last run before the next one is timed: emptying
// or replacing a large file that the system is still writing out takes a
// varying time that belongs to no contender.
void clear_output(const Contender& contender, const char* name) {
  if (!contender.folder.empty()) {
    std::remove((contender.folder + "/" + name).c_str());
  }
}

double timed(const std::function<bool()>& work, const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  if (!work()) {
    give_up(what + " failed");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct MemoryRow {
  std::size_t size_mib;
  long pack_kib;
  long unpack_kib;
};

MemoryRow measure_memory(const Options& options, std::size_t size_mib) {
  const std::string dir = options.scratch + "/memory-" + std::to_string(size_mib);
  make_dir(dir);
  const Bytes plain = mixed_data(size_mib * MIB, 2);
  write_file(dir + "/data.raw", plain);
  std::vector<long> pack_kib;
  std::vector<long> unpack_kib;
  for (int run = 0; run < options.memory_repeat; ++run) {
    std::fprintf(stderr, "memory, %zu MiB, run %d of %d\n", size_mib, run + 1,
                 options.memory_repeat);
    const ProcessRun pack =
        run_tool_process(options.tool, dir + "/data.raw", "2", dir + "/pack.log");
    const ProcessRun unpack =
        run_tool_process(options.tool, dir + "/data.1172", "", dir + "/unpack.log");
    if (!pack.ok || !unpack.ok) {
      give_up("a run of the tool failed");
    }
    pack_kib.push_back(pack.peak_rss_kib);
    unpack_kib.push_back(unpack.peak_rss_kib);
  }
  Bytes reference;
  if (!zlib_pack_in_memory(plain, reference)) {
    give_up("making the reference container failed");
  }
  expect_same(read_file(dir + "/data.1172"), reference, dir + "/data.1172");
  expect_same(read_file(dir + "/data.bin"), plain, dir + "/data.bin");
  return {size_mib, median(pack_kib), median(unpack_kib)};
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

// Scans of images of each size up to --scan-max-mib, and the dense one.
void run_scans(const Options& options) {
  ImageScanOptions scans;
  scans.tool = options.tool;
  scans.bare_scan = TAVRELO_BARE_SCAN;
  scans.scratch = options.scratch + "/scans";
  scans.repeat = options.scan_repeat;
  scans.random_mib.clear();
  for (std::size_t mib : {std::size_t{64}, std::size_t{256}, std::size_t{1024}}) {
    if (mib <= options.scan_max_mib) {
      scans.random_mib.push_back(mib);
    }
  }
  scans.dense_mib = std::min<std::size_t>(256, options.scan_max_mib);
  run_image_scans(scans);
  run_crafted_scans(scans);
}

// Many small files with -j 1, 2, 4, 8 and 0.
void run_jobs_rows(const Options& options) {
  JobRunOptions jobs;
  jobs.tool = options.tool;
  jobs.scratch = options.scratch + "/jobs";
  jobs.repeat = options.jobs_repeat;
  jobs.small_files = options.small_files;
  run_job_runs(jobs);
}

// Rebuilds of the dense image of --rebuild-mib from its extraction folder.
void run_rebuild_rows(const Options& options) {
  RebuildRunOptions rebuilds;
  rebuilds.tool = options.tool;
  rebuilds.bare_crc = TAVRELO_BARE_CRC;
  rebuilds.measured_run = TAVRELO_MEASURED_RUN;
  rebuilds.scratch = options.scratch + "/rebuilds";
  rebuilds.repeat = options.rebuild_repeat;
  rebuilds.image_mib = options.rebuild_mib;
  run_rebuilds(rebuilds);
}

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  make_dir(options.scratch);
  if (options.scans_only || options.jobs_only) {
    if (options.jobs_only) {
      run_jobs_rows(options);
    }
    if (options.scans_only) {
      run_scans(options);
    }
    return 0;
  }
  if (options.rebuilds_only) {
    run_rebuild_rows(options);
    return 0;
  }
  for (const char* sub : {"/zlib-native", "/zlib-other", "/pipes"}) {
    make_dir(options.scratch + sub);
  }
  const std::string& s = options.scratch;

  std::fprintf(stderr, "making %zu MiB of mixed data\n", options.size_mib);
  const Bytes plain = mixed_data(options.size_mib * MIB, 1);
  write_file(s + "/plain.raw", plain);
  Bytes reference;
  if (!zlib_pack_in_memory(plain, reference)) {
    give_up("making the reference container failed");
  }
  write_file(s + "/reference.1172", reference);

  const std::string plain_path = s + "/plain.raw";
  const std::string reference_path = s + "/reference.1172";
  Bytes packed_in_memory;
  Bytes unpacked_in_memory;
  std::vector<Contender> contenders = {
      {"zlib alone, file to file, 1 MiB buffers, as the formats need it (the baseline): "
       "deflate with the zlib wrapper, inflate the container raw",
       [&] { return zlib_pack_file(plain_path, s + "/zlib-native/out.1172", FRAMING_ZLIB); },
       [&] {
         return zlib_unpack_file(reference_path, s + "/zlib-native/out.bin", FRAMING_RAW_DEFLATE);
       },
       s + "/zlib-native"},
      {"zlib alone, file to file, 1 MiB buffers, the other framing: "
       "raw deflate, inflate with the zlib wrapper and its Adler-32",
       [&] { return zlib_pack_file(plain_path, s + "/zlib-other/out.1172", FRAMING_RAW_DEFLATE); },
       [&] { return zlib_unpack_file(reference_path, s + "/zlib-other/out.bin", FRAMING_ZLIB); },
       s + "/zlib-other"},
      {"zlib alone, in memory, as the formats need it",
       [&] { return zlib_pack_in_memory(plain, packed_in_memory); },
       [&] { return zlib_unpack_in_memory(reference, plain.size(), unpacked_in_memory); }, ""},
      {"tavrelo's stream pipes, file to file, as a run calls them",
       [&] { return tool_pack(plain_path, s + "/pipes/out.1172"); },
       [&] { return tool_unpack(reference_path, s + "/pipes/out.bin"); }, s + "/pipes", true},
  };

  std::vector<MemoryRow> memory;
  {
    QuietStandardOutput quiet;
    // Rounds go through every contender in turn, so that a slow spell of the
    // machine touches all of them alike.
    for (int round = 0; round < options.repeat; ++round) {
      std::fprintf(stderr, "speed, round %d of %d\n", round + 1, options.repeat);
      for (Contender& contender : contenders) {
        clear_output(contender, "out.1172");
        contender.pack_seconds.push_back(timed(contender.pack, contender.name + ": packing"));
        clear_output(contender, "out.bin");
        contender.unpack_seconds.push_back(timed(contender.unpack, contender.name + ": unpacking"));
      }
    }
    for (const Contender& contender : contenders) {
      if (!contender.folder.empty()) {
        const std::string& dir = contender.folder;
        expect_same(read_file(dir + "/out.1172"), reference, dir + "/out.1172");
        expect_same(read_file(dir + "/out.bin"), plain, dir + "/out.bin");
      }
    }
    expect_same(packed_in_memory, reference, "packing in memory");
    expect_same(unpacked_in_memory, plain, "unpacking in memory");

    for (std::size_t size_mib : {std::size_t{1}, std::size_t{16}, std::size_t{64}}) {
      memory.push_back(measure_memory(options, size_mib));
    }
  }

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const double pack_base = median(contenders[0].pack_seconds);
  const double unpack_base = median(contenders[0].unpack_seconds);
  std::printf(
      "Speed: %zu MiB of mixed data (text-like, random, structured), level 9, zlib %s;\n"
      "median of %d runs as a ratio to the baseline (its time in brackets); %ld cores.\n\n",
      options.size_mib, zlibVersion(), options.repeat, cores);
  std::printf("| run | pack into .1172 | unpack the .1172 |\n|---|---:|---:|\n");
  bool goals_met = true;
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    const double pack = median(contenders[i].pack_seconds) / pack_base;
    const double unpack = median(contenders[i].unpack_seconds) / unpack_base;
    if (i == 0) {
      std::printf("| %s | 1.000 (%.3f s) | 1.000 (%.3f s) |\n", contenders[i].name.c_str(),
                  pack_base, unpack_base);
    } else {
      std::printf("| %s | %.3f | %.3f |\n", contenders[i].name.c_str(), pack, unpack);
    }
    if (contenders[i].judged) {
      goals_met = goals_met && pack <= PACK_GOAL && unpack <= UNPACK_GOAL;
    }
  }
  std::printf("\nGoal for tavrelo's pipes: packing at most %.2f, unpacking at most %.2f: %s.\n\n",
              PACK_GOAL, UNPACK_GOAL, verdict(goals_met));

  std::printf("Peak memory of a whole tavrelo run (maximum resident set), median of %d runs.\n\n",
              options.memory_repeat);
  std::printf("| input | pack (key 2) | unpack |\n|---|---:|---:|\n");
  for (const MemoryRow& row : memory) {
    std::printf("| %zu MiB of mixed data | %ld KiB | %ld KiB |\n", row.size_mib, row.pack_kib,
                row.unpack_kib);
  }
  const long pack_growth = memory.back().pack_kib - memory.front().pack_kib;
  const long unpack_growth = memory.back().unpack_kib - memory.front().unpack_kib;
  std::printf("| difference | %+ld KiB | %+ld KiB |\n", pack_growth, unpack_growth);
  long highest = 0;
  for (const MemoryRow& row : memory) {
    highest = std::max({highest, row.pack_kib, row.unpack_kib});
  }
  const bool memory_met = std::labs(pack_growth) <= MEMORY_GOAL_KIB &&
                          std::labs(unpack_growth) <= MEMORY_GOAL_KIB &&
                          highest < MEMORY_CEILING_KIB;
  std::printf(
      "\nGoal: the same peak for 1 MiB and 64 MiB, within %ld KiB, and under %ld KiB: %s.\n\n",
      MEMORY_GOAL_KIB, MEMORY_CEILING_KIB, verdict(memory_met));

  WholeRunOptions whole;
  whole.tool = options.tool;
  whole.bare_zlib = TAVRELO_BARE_ZLIB;
  whole.bare_isal = TAVRELO_BARE_ISAL;
  whole.scratch = options.scratch + "/whole";
  whole.repeat = options.whole_repeat;
  whole.small_files = options.small_files;
  run_whole_runs(whole);
  run_scans(options);
  run_rebuild_rows(options);
  // Last, as the scans fork for their runs: the few hundred MiB of inputs
  // these rows hold may stay with this process once freed.
  run_jobs_rows(options);
  return 0;
}
