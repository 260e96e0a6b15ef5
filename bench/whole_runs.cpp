#include "whole_runs.h"

#include <fcntl.h>  // open
#ifdef __linux__
#include <sched.h>  // sched_setaffinity
#endif
#include <sys/resource.h>  // rusage
#include <sys/wait.h>      // wait4
#include <unistd.h>        // vfork, execv, dup2
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "mixed_data.h"
#include "scratch_files.h"
#include "workloads.h"

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;
constexpr std::size_t SMALL_LEAST = 2 * KIB;   // plain sizes of the small files,
constexpr std::size_t SMALL_MOST = 300 * KIB;  // log-uniform between these
constexpr double BIG_UNPACK_GOAL = 0.65;       // of bare zlib's raw inflate
constexpr double BIG_UNPACK_ISAL_GOAL = 1.10;  // of the bare program on ISA-L
constexpr double PACK_GOAL = 1.03;             // of bare zlib at level 9
constexpr double SMALL_UNPACK_GOAL = 0.85;     // many files in one process
constexpr double PER_PROCESS_GOAL = 1.15;      // one process per file

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

/// One input and what each program must make of it.
struct Job {
  std::string name;    ///< the input's file name, the same in every folder
  std::string output;  ///< the output's file name
  Bytes expected;      ///< the output's bytes
};

// The 1172 container of @p plain, or the 1173 one when @p long_form.
Bytes container_of(const Bytes& plain, bool long_form) {
  Bytes container;
  if (!zlib_pack_in_memory(plain, container)) {
    give_up("making a container failed");
  }
  if (long_form) {
    const std::size_t n = plain.size();
    const unsigned char length[] = {static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n)};
    container[1] = 0x73;
    container.insert(container.begin() + 2, length, length + 3);
  }
  return container;
}

/// A program under test: its name in the table and how it is started on a
/// list of inputs in its own folder.
struct Runner {
  std::string name;
  std::string folder;
  std::function<std::vector<std::string>(bool unpack, const std::vector<std::string>&)> argv;
};

/// One row: a kind of work, done by every runner, each round.
struct Row {
  std::string work;
  bool unpack;
  bool per_process;
  const std::vector<Job>* jobs;
  double goal;                                ///< for tavrelo against the bare program on zlib
  double isal_goal = 0.0;                     ///< against the bare program on ISA-L; 0 for none
  std::vector<std::vector<double>> cpu = {};  ///< per runner, per round
};

double run_row_once(const Runner& runner, const Row& row) {
  std::vector<std::string> inputs;
  for (const Job& job : *row.jobs) {
    std::remove((runner.folder + "/" + job.output).c_str());
    inputs.push_back(runner.folder + "/" + job.name);
  }
  const std::string log = runner.folder + "/errors.log";
  double total = 0.0;
  if (row.per_process) {
    for (const std::string& input : inputs) {
      const CpuRun run = run_for_cpu(runner.argv(row.unpack, {input}), log);
      if (!run.ok) {
        give_up(runner.name + " failed on " + input + " (see " + log + ")");
      }
      total += run.cpu_seconds;
    }
  } else {
    const CpuRun run = run_for_cpu(runner.argv(row.unpack, inputs), log);
    if (!run.ok) {
      give_up(runner.name + " failed: " + row.work + " (see " + log + ")");
    }
    total = run.cpu_seconds;
  }
  for (const Job& job : *row.jobs) {
    if (read_file(runner.folder + "/" + job.output) != job.expected) {
      give_up(runner.name + ": " + row.work + ": " + job.output + " differs from zlib's bytes");
    }
  }
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The ratio of runner @p a to runner @p b round by round: its median, and
// half the range it spread over.
struct Ratio {
  double median;
  double spread;
};
Ratio ratio_of(const Row& row, std::size_t a, std::size_t b) {
  std::vector<double> ratios;
  for (std::size_t round = 0; round < row.cpu[a].size(); ++round) {
    ratios.push_back(row.cpu[a][round] / row.cpu[b][round]);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(ratios), (*high - *low) / 2};
}

}  // namespace

CpuRun run_for_cpu(const std::vector<std::string>& argv, const std::string& error_log,
                   const std::vector<int>& cores) {
  CpuRun run;
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(&word[0]);
  }
  pointers.push_back(nullptr);
#ifdef __linux__
  // Made before vfork: the child only makes calls.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (const int core : cores) {
    CPU_SET(static_cast<std::size_t>(core), &allowed);
  }
#else
  if (!cores.empty()) {
    return run;
  }
#endif
  const int null_device = open("/dev/null", O_RDWR);
  const int log = open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  // vfork: a forked copy of this large process would cost more than the
  // small runs it starts; between vfork and exec the child only makes calls.
  const pid_t child = null_device < 0 || log < 0 ? -1 : vfork();
  if (child == 0) {
    if (dup2(null_device, STDIN_FILENO) < 0 || dup2(null_device, STDOUT_FILENO) < 0 ||
        dup2(log, STDERR_FILENO) < 0) {
      _exit(126);
    }
#ifdef __linux__
    // The affinity is inherited through exec, and the tool's "all cores"
    // counts it, as it would under taskset.
    if (!cores.empty() && sched_setaffinity(0, sizeof allowed, &allowed) != 0) {
      _exit(125);
    }
#endif
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  close(null_device);
  close(log);
  if (child < 0) {
    return run;
  }
  int status = 0;
  rusage usage{};
  // wait4's usage counts every thread of the child, so a run on several
  // threads gives its whole CPU.
  if (wait4(child, &status, 0, &usage) != child) {
    return run;
  }
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  return run;
}

std::vector<SmallFile> make_small_files(int count) {
  std::vector<SmallFile> files;
  std::uint64_t state = 20261224;
  for (int i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    const auto size = static_cast<std::size_t>(std::exp(
        std::log(double(SMALL_LEAST)) + unit * std::log(double(SMALL_MOST) / SMALL_LEAST)));
    SmallFile file;
    char stem[32];
    std::snprintf(stem, sizeof stem, "s%04d", i);
    file.stem = stem;
    file.plain = mixed_data(size, 1000 + static_cast<unsigned>(i));
    file.long_form = i % 2 == 1;
    file.packed = container_of(file.plain, false);
    file.container = file.long_form ? container_of(file.plain, true) : file.packed;
    files.push_back(std::move(file));
  }
  return files;
}

bool run_whole_runs(const WholeRunOptions& options) {
  const std::string& root = options.scratch;
  make_dir(root);

  // ---- The inputs ------------------------------------------------------------
  std::fprintf(stderr, "whole runs: making the inputs\n");
  std::vector<Job> big_16_unpack, big_64_unpack, big_16_pack;
  std::vector<Job> small_unpack, small_pack;
  std::vector<std::pair<std::string, Bytes>> files;  // every input, by name
  for (const std::size_t mib : {std::size_t{16}, std::size_t{64}}) {
    const Bytes plain = mixed_data(mib * MIB, static_cast<unsigned>(mib));
    const std::string stem = "big" + std::to_string(mib);
    files.push_back({stem + ".1172", container_of(plain, false)});
    (mib == 16 ? big_16_unpack : big_64_unpack).push_back({stem + ".1172", stem + ".bin", plain});
    if (mib == 16) {
      files.push_back({"plain16.dat", plain});
      big_16_pack.push_back({"plain16.dat", "plain16.1172", files.front().second});
    }
  }
  for (SmallFile& small : make_small_files(options.small_files)) {
    const std::string container = small.stem + (small.long_form ? ".1173" : ".1172");
    files.push_back({container, small.container});
    small_unpack.push_back({container, small.stem + ".bin", small.plain});
    // Packing makes a 1172 container of each plain file.
    const std::string plain_stem = "p" + small.stem.substr(1);
    files.push_back({plain_stem + ".dat", std::move(small.plain)});
    small_pack.push_back({plain_stem + ".dat", plain_stem + ".1172", std::move(small.packed)});
  }
  const std::size_t per_process = std::min<std::size_t>(
      static_cast<std::size_t>(options.per_process_files), small_unpack.size());
  const std::vector<Job> few_unpack(
      small_unpack.begin(), small_unpack.begin() + static_cast<std::ptrdiff_t>(per_process));
  const std::vector<Job> few_pack(small_pack.begin(),
                                  small_pack.begin() + static_cast<std::ptrdiff_t>(per_process));

  // ---- The programs, each in a folder of its own ------------------------------
  const std::string tool = options.tool;
  std::vector<Runner> runners = {
      {"bare C on zlib", root + "/bare-zlib",
       [bare = options.bare_zlib](bool unpack, const std::vector<std::string>& inputs) {
         std::vector<std::string> argv = {bare, unpack ? "unpack" : "pack"};
         argv.insert(argv.end(), inputs.begin(), inputs.end());
         return argv;
       }},
      {"tavrelo", root + "/tavrelo",
       [tool](bool unpack, const std::vector<std::string>& inputs) {
         std::vector<std::string> argv = {tool, unpack ? "-d" : "-2", "-f", "--"};
         argv.insert(argv.end(), inputs.begin(), inputs.end());
         return argv;
       }},
  };
  const bool with_isal = !options.bare_isal.empty();
  if (with_isal) {
    runners.push_back(
        {"bare C on ISA-L", root + "/bare-isal",
         [bare = options.bare_isal](bool unpack, const std::vector<std::string>& inputs) {
           std::vector<std::string> argv = {bare, unpack ? "unpack" : "pack"};
           argv.insert(argv.end(), inputs.begin(), inputs.end());
           return argv;
         }});
  }
  constexpr std::size_t BARE = 0, TOOL = 1, ISAL = 2;
  for (const Runner& runner : runners) {
    make_dir(runner.folder);
    for (const auto& [name, data] : files) {
      write_file(runner.folder + "/" + name, data);
    }
  }

  const std::string many = std::to_string(options.small_files);
  const std::string few = std::to_string(per_process);
  std::vector<Row> rows = {
      {"unpack 16 MiB", true, false, &big_16_unpack, BIG_UNPACK_GOAL, BIG_UNPACK_ISAL_GOAL},
      {"unpack 64 MiB", true, false, &big_64_unpack, BIG_UNPACK_GOAL, BIG_UNPACK_ISAL_GOAL},
      {"pack 16 MiB", false, false, &big_16_pack, PACK_GOAL},
      {"unpack " + many + " small files, one process", true, false, &small_unpack,
       SMALL_UNPACK_GOAL},
      {"pack " + many + " small files, one process", false, false, &small_pack, PACK_GOAL},
      {"unpack " + few + " small files, a process each", true, true, &few_unpack, PER_PROCESS_GOAL},
      {"pack " + few + " small files, a process each", false, true, &few_pack, PER_PROCESS_GOAL},
  };

  // ---- The rounds --------------------------------------------------------------
  // Each round runs every row with every program in turn, so that a slow
  // spell of the machine touches them all alike.
  for (Row& row : rows) {
    row.cpu.assign(runners.size(), {});
  }
  for (int round = 0; round < options.repeat; ++round) {
    std::fprintf(stderr, "whole runs, round %d of %d\n", round + 1, options.repeat);
    for (Row& row : rows) {
      for (std::size_t r = 0; r < runners.size(); ++r) {
        // The bare program packs with zlib whatever its decoder: once is enough.
        if (r == ISAL && !row.unpack) {
          continue;
        }
        row.cpu[r].push_back(run_row_once(runners[r], row));
      }
    }
  }

  // ---- The table ---------------------------------------------------------------
  std::printf(
      "Whole runs: CPU time (user + system) of the whole process, median of %d rounds, as a\n"
      "ratio to the bare C program on zlib (its time in brackets; +- half the range of the\n"
      "ratio over the rounds). Small files: plain sizes log-uniform between 2 and 300 KiB,\n"
      "half 1172, half 1173; tavrelo runs its option mode (-d or -2, with -f).\n\n",
      options.repeat);
  std::printf("| work | bare C on zlib | bare C on ISA-L | tavrelo | goal |\n");
  std::printf("|---|---:|---:|---:|---|\n");
  bool met = true;
  for (const Row& row : rows) {
    const Ratio tool_ratio = ratio_of(row, TOOL, BARE);
    std::string isal_cell = "-";
    std::string goal = "at most " + std::to_string(row.goal).substr(0, 4);
    bool row_met = tool_ratio.median <= row.goal;
    if (with_isal && row.unpack) {
      const Ratio isal_ratio = ratio_of(row, ISAL, BARE);
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.3f", isal_ratio.median);
      isal_cell = cell;
      if (row.isal_goal > 0) {
        const Ratio against_isal = ratio_of(row, TOOL, ISAL);
        std::snprintf(cell, sizeof cell, "; %.3f of bare ISA-L, at most %.2f", against_isal.median,
                      row.isal_goal);
        goal += cell;
        row_met = row_met && against_isal.median <= row.isal_goal;
      }
    }
    met = met && row_met;
    std::printf("| %s | 1.000 (%.3f s) | %s | %.3f +- %.3f | %s: %s |\n", row.work.c_str(),
                median(row.cpu[BARE]), isal_cell.c_str(), tool_ratio.median, tool_ratio.spread,
                goal.c_str(), row_met ? "met" : "MISSED");
  }
  std::printf("\nGoals of the whole runs: %s.\n\n", met ? "met" : "MISSED");
  return met;
}
