/*
 * Times an extract-and-rebuild cycle of tavrelo on a generated image and holds its CPU and peak
 * memory against a bare program that reads the same data. The image is written first and
 * extracted; the rebuilds of the untouched folder then come before those with a tenth of its files
 * edited, as the edits are made in that same folder and are not undone. Every program goes through
 * run_child, which overwrites one pair of output files, so whatever is wanted from them is read
 * before the next run. Outputs are checked as well as timed, and a wrong one ends the benchmark
 * instead of counting as a missed goal.
 */
#include "rebuild_runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>  // rusage
#include <sys/wait.h>      // wait4
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mixed_data.h"
#include "scratch_files.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child gets
// the benchmark's own environment.
extern char** environ;

namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t MIB = 1024 * KIB;
constexpr std::size_t LARGEST_PLAIN = 64 * KIB;  // the containers' data: 2 to 64 KiB
constexpr int PACKING_LEVEL = 4;        // the game's own packer, below zlib's 9: room in each slot
constexpr double UNCHANGED_GOAL = 1.5;  // of the bare program
constexpr double CHANGED_GOAL = 1.1;    // of the bare program plus -2 on the edited files
constexpr long MEMORY_CEILING_KIB = 32 * 1024;

// The figures of the program that measured_run started; measured_run's own CPU time is not in
// them.
struct ChildRun {
  double cpu_seconds = 0.0;
  long peak_kib = 0;
};

// Runs @p argv through measured_run, with standard input on /dev/null,
// standard output into @p out_path and standard error into @p error_path,
// and gives its CPU time and peak resident set as measured_run reports
// them. Gives up when it does not exit with 0.
ChildRun run_child(const std::string& measured_run, const std::vector<std::string>& argv,
                   const std::string& out_path, const std::string& error_path) {
  // Named after the output file, so runs that share out_path also share the report, and each run
  // replaces the last one's.
  const std::string report = out_path + ".usage";
  std::vector<std::string> words = {measured_run, report};
  words.insert(words.end(), argv.begin(), argv.end());
  // posix_spawn wants a null-terminated array of mutable pointers. They point into the strings of
  // words, which must therefore neither grow nor change from here until the spawn.
  std::vector<char*> pointers;
  for (std::string& word : words) {
    pointers.push_back(&word[0]);
  }
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = -1;
  const int started = posix_spawn(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // Tested in this order because status means something only once the spawn and the wait have
  // succeeded. measured_run passes on the program's exit status, and gives 127 when the program
  // cannot be executed, so a failure at either level ends up here.
  if (started != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    const Bytes error = read_file(error_path);
    give_up(argv[0] + " " + argv[1] + " failed: " + std::string(error.begin(), error.end()));
  }
  ChildRun run;
  const Bytes usage_line = read_file(report);
  // Both numbers must be read: the report is one line of seconds and KiB, such as "0.412000 9216".
  if (std::sscanf(std::string(usage_line.begin(), usage_line.end()).c_str(), "%lf %ld",
                  &run.cpu_seconds, &run.peak_kib) != 2) {
    give_up(report + ": no report of the run");
  }
  return run;
}

// Takes its own copy to sort. The list must not be empty, and an even count gives the upper of the
// two middle values: of 1, 2, 3 and 4 it gives 3.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void put(std::FILE* file, const unsigned char* data, std::size_t length, const std::string& path) {
  if (std::fwrite(data, 1, length, file) != length) {
    give_up("cannot write " + path);
  }
}

// The image, dense with containers: game-like filler (mixed data) and
// containers of each kind in turn, of 2 to 64 KiB of mixed data, written
// as it is made, so that a large image never stands in memory. Returns how
// many containers it holds.
std::size_t write_dense_image(const std::string& path, std::size_t mib) {
  const Bytes pool = mixed_data(16 * MIB, 11);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    give_up("cannot create " + path);
  }
  // A fixed start, like the fixed seed of the pool, makes the same size always give the same
  // image.
  std::uint64_t state = 54321;
  auto next = [&state](std::uint64_t range) {
    // A linear congruential step modulo 2^64. Its low bits repeat after short periods, so the
    // result is drawn from the top 31 bits; range must be above zero and well below 2^31.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % range;
  };
  const std::size_t total = mib * MIB;
  std::size_t written = 0;
  std::size_t count = 0;
  for (;;) {
    // Filler runs from 8 KiB to just under 128 KiB. The start drawn below stays 128 KiB short of
    // the pool's end, so the filler never reads past it.
    const std::size_t filler = 8 * KIB + next(120 * KIB);
    const std::size_t plain = 2 * KIB + next(LARGEST_PLAIN - 2 * KIB);
    const std::size_t from = next(pool.size() - 128 * KIB);
    const int kind = static_cast<int>(count % 3);
    const Bytes container =
        container_of(pool.data() + next(pool.size() - plain), plain, kind, PACKING_LEVEL);
    // The packed size is known only after packing, so the fit is tested here, before anything of
    // this pair is written. A pair that would overrun the total is dropped and not counted.
    if (written + filler + container.size() > total) {
      break;
    }
    put(file, pool.data() + from, filler, path);
    put(file, container.data(), container.size(), path);
    written += filler + container.size();
    ++count;
  }
  // Plain pool data fills the rest, so the file has exactly the size asked for.
  while (written < total) {
    const std::size_t piece = std::min(pool.size(), total - written);
    put(file, pool.data(), piece, path);
    written += piece;
  }
  // The last buffered bytes may reach the disk only on closing, so a full disk can show up here
  // first.
  if (std::fclose(file) != 0) {
    give_up("cannot write " + path);
  }
  return count;
}

// The containers' files in @p folder, sorted: every name but index.json.
std::vector<std::string> container_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    give_up(folder + ": cannot be listed");
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names that end in .bin with something before it are kept, which also leaves out the "."
    // and ".." entries.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the files @p a and @p b hold the same bytes, read a piece at a time.
bool same_files(const std::string& a, const std::string& b) {
  // A file that cannot be opened makes the answer false, the same as differing bytes.
  std::FILE* first = std::fopen(a.c_str(), "rb");
  std::FILE* second = std::fopen(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  std::vector<unsigned char> x(4 * MIB), y(4 * MIB);
  while (same) {
    const std::size_t got = std::fread(x.data(), 1, x.size(), first);
    // Comparing the counts first catches files of unequal length and keeps the byte comparison
    // within what was read. For lengths that are a multiple of 4 MiB, one more round reads zero
    // bytes from both and ends the loop.
    same = std::fread(y.data(), 1, y.size(), second) == got &&
           std::equal(x.begin(), x.begin() + static_cast<long>(got), y.begin());
    if (got < x.size()) {
      break;
    }
  }
  for (std::FILE* file : {first, second}) {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
  return same;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

const char* verdict(bool met) {
  return met ? "met" : "missed";
}

}  // namespace

// Goals are judged only after all the runs. The image itself is never modified, so it serves as
// the reference for both comparisons.
bool run_rebuilds(const RebuildRunOptions& options) {
  const std::string& root = options.scratch;
  make_dir(root);
  const std::string image = root + "/game.img";
  const std::string folder = image + ".extracted";
  const std::string out = root + "/new.img";
  const std::string child_out = root + "/child.out";
  const std::string child_err = root + "/child.err";
  std::fprintf(stderr, "rebuilds: writing the dense image of %zu MiB\n", options.image_mib);
  const std::size_t planted = write_dense_image(image, options.image_mib);
  std::fprintf(stderr, "rebuilds: extracting it\n");
  run_child(options.measured_run, {options.tool, "-x", "-f", "-q", image}, child_out, child_err);
  const std::vector<std::string> files = container_files(folder);
  // A container missed and a stretch of filler taken for one both upset this count.
  if (files.size() != planted) {
    give_up("-x made " + std::to_string(files.size()) + " files of " + std::to_string(planted) +
            " containers");
  }

  // Neither command names single files, so the same rebuild command serves before and after the
  // edits.
  const std::vector<std::string> bare = {options.bare_crc, image, folder};
  const std::vector<std::string> rebuild = {options.tool, "--rebuild", "-v", "-o", out, folder};
  // The medians of the two lists are taken separately, so a row's CPU and peak memory may come
  // from different rounds.
  struct Row {
    std::vector<double> cpu;
    std::vector<long> kib;
    void add(const ChildRun& run) {
      cpu.push_back(run.cpu_seconds);
      kib.push_back(run.peak_kib);
    }
  };
  Row bare_row, unchanged_row, changed_row, pack_row;
  for (int round = 0; round < options.repeat; ++round) {
    std::fprintf(stderr, "rebuilds: nothing changed, round %d of %d\n", round + 1, options.repeat);
    bare_row.add(run_child(options.measured_run, bare, child_out, child_err));
    // Each rebuild then starts without an output file, and one left by an earlier round cannot
    // pass for its result.
    std::remove(out.c_str());
    unchanged_row.add(run_child(options.measured_run, rebuild, child_out, child_err));
  }
  if (!same_files(out, image)) {
    give_up("a rebuild with nothing changed gave other bytes than the image");
  }

  // A tenth of the files edited: a byte flipped in the middle of each, and
  // each copied for -2 to pack.
  const std::string loose = root + "/edited";
  make_dir(loose);
  std::vector<std::string> pack = {options.tool, "-2", "-f", "-q"};
  std::size_t largest = 0;
  // Takes the files at 0, 10, 20 and so on, rounding up: 25 files give 3 edited ones.
  for (std::size_t i = 0; i < files.size(); i += 10) {
    Bytes data = read_file(folder + "/" + files[i]);
    // XOR with a nonzero value always changes the byte, but doing it twice would restore it, so
    // the edits are made once, ahead of the rounds. The file must not be empty.
    data[data.size() / 2] ^= 0x5A;
    write_file(folder + "/" + files[i], data);
    pack.push_back(loose + "/" + std::to_string(i) + ".raw");
    write_file(pack.back(), data);
    largest = std::max(largest, data.size());
  }
  // The first four words are the program and its options; the rest are the edited copies.
  const std::size_t edited = pack.size() - 4;
  std::string lines;
  for (int round = 0; round < options.repeat; ++round) {
    std::fprintf(stderr, "rebuilds: %zu of %zu files edited, round %d of %d\n", edited,
                 files.size(), round + 1, options.repeat);
    std::remove(out.c_str());
    changed_row.add(run_child(options.measured_run, rebuild, child_out, child_err));
    // Read before the -2 run below, which writes its own errors to the same file. After the loop,
    // lines holds the messages of the last round.
    const Bytes error = read_file(child_err);
    lines.assign(error.begin(), error.end());
    pack_row.add(run_child(options.measured_run, pack, child_out, child_err));
  }
  const std::size_t at_level_9 = count_of(lines, ", level 9\n");
  // With -v the rebuild is expected to write one line for each edited file and nothing else to
  // standard error, and its image must differ from the original.
  if (count_of(lines, "\n") != edited || same_files(out, image)) {
    give_up("the rebuild with edited files did not place each of them: " + lines.substr(0, 200));
  }

  const double bare_cpu = median(bare_row.cpu);
  const double unchanged = median(unchanged_row.cpu) / bare_cpu;
  // The rebuild is weighed against reading everything plus packing the edited files. With 0.20 s
  // bare, 0.30 s for -2 and 0.54 s for the rebuild, this is 0.54 / 0.50 = 1.08, within the goal of
  // 1.1.
  const double changed = median(changed_row.cpu) / (bare_cpu + median(pack_row.cpu));
  std::printf(
      "Rebuilds: an image of %zu MiB dense with %zu containers (2 to 64 KiB of mixed data,\n"
      "packed at zlib's level %d), extracted by -x; CPU (user plus system) of the whole\n"
      "process and its peak memory, median of %d runs.\n\n",
      options.image_mib, files.size(), PACKING_LEVEL, options.repeat);
  std::printf(
      "| run | CPU | ratio | peak memory |\n|---|---:|---:|---:|\n"
      "| bare program: the image and the folder's files read, their CRC-32s | %.3f s | 1.000 | "
      "%ld KiB |\n"
      "| tavrelo --rebuild, nothing changed | %.3f s | %.3f | %ld KiB |\n"
      "| tavrelo -2 on the %zu edited files, one process | %.3f s | | %ld KiB |\n"
      "| tavrelo --rebuild, %zu files edited (%zu at level 9) | %.3f s | %.3f of bare plus -2 | "
      "%ld KiB |\n\n",
      bare_cpu, median(bare_row.kib), median(unchanged_row.cpu), unchanged,
      median(unchanged_row.kib), edited, median(pack_row.cpu), median(pack_row.kib), edited,
      at_level_9, median(changed_row.cpu), changed, median(changed_row.kib));
  const bool unchanged_met = unchanged <= UNCHANGED_GOAL;
  const bool changed_met = changed <= CHANGED_GOAL;
  // The worse of the two rebuilds counts, and it must stay strictly under the ceiling, whereas the
  // CPU goals may be met exactly.
  const long peak = std::max(median(unchanged_row.kib), median(changed_row.kib));
  const bool memory_met = peak < MEMORY_CEILING_KIB;
  std::printf(
      "Goals: nothing changed at most %.1f of the bare program: %s; %zu edited at most %.1f of "
      "the bare program plus -2: %s; peak memory under %ld KiB with the largest edited file "
      "%zu bytes, whatever the image's size: %s.\n\n",
      UNCHANGED_GOAL, verdict(unchanged_met), edited, CHANGED_GOAL, verdict(changed_met),
      MEMORY_CEILING_KIB, largest, verdict(memory_met));
  return unchanged_met && changed_met && memory_met;
}
