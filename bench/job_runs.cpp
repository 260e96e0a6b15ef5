#include "job_runs.h"

#ifdef __linux__
#include <sched.h>  // sched_getaffinity
#endif
#include <unistd.h>  // sysconf

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>  // getloadavg
#include <utility>
#include <vector>

#include "scratch_files.h"
#include "whole_runs.h"

namespace {

constexpr double PACK_GOAL = 1.0 / 6;    // -j 8's wall time over -j 1's, packing
constexpr double UNPACK_GOAL = 1.0 / 4;  // unpacking: short, its fixed costs weigh more
constexpr double TWO_CORES_GOAL = 0.6;   // -j 0 on 2 cores over -j 1
constexpr double CPU_GOAL = 1.1;         // -j 8's total CPU over -j 1's
constexpr int GOAL_CORES = 8;            // the -j 8 goals want as many idle cores

/// The processors this process may run on (its affinity, which taskset,
/// cgroups and containers narrow), as the tool's "all cores" counts them.
std::vector<int> usable_cores() {
  std::vector<int> cores;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (std::size_t core = 0; core < CPU_SETSIZE; ++core) {
      if (CPU_ISSET(core, &set)) {
        cores.push_back(static_cast<int>(core));
      }
    }
  }
#endif
  if (cores.empty()) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long core = 0; core < std::max(online, 1L); ++core) {
      cores.push_back(static_cast<int>(core));
    }
  }
  return cores;
}

/// One way of running: the -j given, and the processors the run is kept on
/// (none: those of the benchmark).
struct Setting {
  Setting(std::string label_, std::string jobs_, std::vector<int> cores_ = {})
      : label(std::move(label_)), jobs(std::move(jobs_)), cores(std::move(cores_)) {}
  std::string label;
  std::string jobs;
  std::vector<int> cores;
  std::vector<double> wall[2];  ///< per direction (pack, unpack), per round
  std::vector<double> cpu[2];
};

/// An input and the output that must come of it.
struct Job {
  std::string input;
  std::string output;
  Bytes expected;
};

CpuRun run_once(const JobRunOptions& options, const std::string& folder, const Setting& setting,
                bool unpack, const std::vector<Job>& jobs) {
  std::vector<std::string> argv = {options.tool, unpack ? "-d" : "-2", "-f",
                                   "-j",         setting.jobs,         "--"};
  for (const Job& job : jobs) {
    // What a run finds in place of its output changes its work (replacing
    // costs more calls than creating); every run starts without them.
    std::remove((folder + "/" + job.output).c_str());
    argv.push_back(folder + "/" + job.input);
  }
  const std::string log = folder + "/errors.log";
  const CpuRun run = run_for_cpu(argv, log, setting.cores);
  const std::string what = std::string(unpack ? "unpacking" : "packing") + " with " + setting.label;
  if (!run.ok) {
    give_up(what + " failed (see " + log + ")");
  }
  for (const Job& job : jobs) {
    if (read_file(folder + "/" + job.output) != job.expected) {
      give_up(what + ": " + job.output + " differs from zlib's bytes");
    }
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median over the rounds of @p a's figure over @p b's in the same round,
// so that a slow spell of the machine weighs on both sides alike.
double ratio_of(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < a.size(); ++round) {
    ratios.push_back(a[round] / b[round]);
  }
  return median(ratios);
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

bool run_job_runs(const JobRunOptions& options) {
  const std::string& folder = options.scratch;
  make_dir(folder);
  const std::vector<int> cores = usable_cores();
  const int core_count = static_cast<int>(cores.size());
  // Asked before the runs, which raise it themselves.
  double load = 0.0;
  const bool load_known = getloadavg(&load, 1) == 1;
  const int idle = std::max(0, core_count - static_cast<int>(std::ceil(load)));

  std::fprintf(stderr, "-j runs: making the inputs\n");
  std::vector<Job> jobs[2];  // packing, unpacking
  for (SmallFile& small : make_small_files(options.small_files)) {
    const std::string container = small.stem + (small.long_form ? ".1173" : ".1172");
    const std::string plain_stem = "p" + small.stem.substr(1);
    write_file(folder + "/" + container, small.container);
    write_file(folder + "/" + plain_stem + ".dat", small.plain);
    jobs[0].push_back({plain_stem + ".dat", plain_stem + ".1172", std::move(small.packed)});
    jobs[1].push_back({container, small.stem + ".bin", std::move(small.plain)});
  }

  std::vector<Setting> settings;
  for (const char* n : {"1", "2", "4", "8"}) {
    settings.emplace_back(std::string("-j ") + n, n);
  }
  settings.emplace_back("-j 0 (" + std::to_string(core_count) + " cores)", "0");
  // On a machine of more cores, -j 0 is also run kept on two of them: what
  // it gives where two is all there is.
  const bool two_held = core_count > 2;
  if (two_held) {
    settings.emplace_back("-j 0, kept on 2 cores", "0", std::vector<int>{cores[0], cores[1]});
  }
  constexpr std::size_t ONE = 0, EIGHT = 3, ALL = 4, HELD = 5;
  const Setting& two_cores = settings[two_held ? HELD : ALL];

  for (int round = 0; round < options.repeat; ++round) {
    std::fprintf(stderr, "-j runs, round %d of %d\n", round + 1, options.repeat);
    // Every setting in turn within a round, so that a slow spell of the
    // machine touches them all alike.
    for (int direction = 0; direction < 2; ++direction) {
      for (Setting& setting : settings) {
        const CpuRun run = run_once(options, folder, setting, direction == 1, jobs[direction]);
        setting.wall[direction].push_back(run.wall_seconds);
        setting.cpu[direction].push_back(run.cpu_seconds);
      }
    }
  }

  std::printf(
      "Several FILEs at once: %d small files (those of the whole runs) in one process,\n"
      "tavrelo -2 -f -j N and tavrelo -d -f -j N. Wall clock of the whole process and its\n"
      "CPU (user + system, every thread), medians of %d rounds; the speed-up is -j 1's wall\n"
      "time over the row's, round by round. The process may run on %d cores",
      options.small_files, options.repeat, core_count);
  if (load_known) {
    std::printf("; load average %.2f before the runs", load);
  }
  std::printf(".\n\n");
  std::printf(
      "| jobs | pack: speed-up | wall | CPU | unpack: speed-up | wall | CPU |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  const Setting& one = settings[ONE];
  for (const Setting& setting : settings) {
    std::printf("| %s |", setting.label.c_str());
    for (int direction = 0; direction < 2; ++direction) {
      std::printf(" %.2f | %.3f s | %.3f s |",
                  ratio_of(one.wall[direction], setting.wall[direction]),
                  median(setting.wall[direction]), median(setting.cpu[direction]));
    }
    std::printf("\n");
  }
  std::printf("\n");

  bool met = true;
  const char* direction_names[2] = {"packing", "unpacking"};
  const double eight_goals[2] = {PACK_GOAL, UNPACK_GOAL};
  for (int direction = 0; direction < 2; ++direction) {
    const double share = ratio_of(settings[EIGHT].wall[direction], one.wall[direction]);
    std::printf("- %s with -j 8 in at most 1/%.0f of -j 1's wall time: ",
                direction_names[direction], 1 / eight_goals[direction]);
    if (core_count < GOAL_CORES) {
      std::printf("skipped, the process may run on %d cores, fewer than %d (%.3f).\n", core_count,
                  GOAL_CORES, share);
    } else if (idle < GOAL_CORES) {
      std::printf("skipped, about %d of the %d cores were idle, fewer than %d (%.3f).\n", idle,
                  core_count, GOAL_CORES, share);
    } else {
      const bool row_met = share <= eight_goals[direction];
      met = met && row_met;
      std::printf("%.3f, %s.\n", share, verdict(row_met));
    }
  }
  for (int direction = 0; direction < 2; ++direction) {
    const double share = ratio_of(two_cores.wall[direction], one.wall[direction]);
    std::printf("- %s with -j 0 on 2 cores in at most %.1f of -j 1's wall time: ",
                direction_names[direction], TWO_CORES_GOAL);
    if (core_count < 2) {
      std::printf("skipped, the process may run on 1 core.\n");
    } else {
      const bool row_met = share <= TWO_CORES_GOAL;
      met = met && row_met;
      std::printf("%.3f%s, %s.\n", share, two_held ? " (kept on 2 of the cores)" : "",
                  verdict(row_met));
    }
  }
  for (int direction = 0; direction < 2; ++direction) {
    const double overhead = ratio_of(settings[EIGHT].cpu[direction], one.cpu[direction]);
    const bool row_met = overhead <= CPU_GOAL;
    met = met && row_met;
    std::printf(
        "- the pool's CPU overhead %s, -j 8's total CPU over -j 1's, at most %.1f: %.3f, %s.\n",
        direction_names[direction], CPU_GOAL, overhead, verdict(row_met));
  }
  std::printf("\nGoals of the -j runs that apply here: %s.\n\n", verdict(met));
  return met;
}
