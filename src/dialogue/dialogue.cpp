#include "dialogue/dialogue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/stream_pipes.h"
#include "convert/conversion.h"
#include "convert/input.h"
#include "convert/messages.h"
#include "convert/output_name.h"
#include "dialogue/console.h"
#include "dialogue/pack_statistics.h"
#include "dialogue/pasted_path.h"
#include "dialogue/target_menu.h"
#include "format/formats.h"
#include "fs/files.h"
#include "output/backup.h"
#include "output/output_file.h"
#include "pack/packer.h"
#include "process/interrupts.h"

namespace {

constexpr const char* INPUT_PROMPT = "\nYour binary please? ";
constexpr const char* OUTPUT_PROMPT = "\noutput file? ";
constexpr const char* CLOSING_LINE = "\n\nAll done.  Off to your mischief now...\n";
/// What the dialogue says when no staging file can be made for plain data.
constexpr const char* STAGING_FAILURE_TEXT =
    "\nCouldn't create a bloody temporary file\naborting...\n";

/// What names an earlier result of the run in a refusal or a report.
constexpr const char* WRITTEN_BY_RUN = "was written by an earlier file of this run";

/// How a step of the run, or one file of it, ended.
enum StepResult {
  STEP_OK,         ///< go on
  STEP_SKIPPED,    ///< the user quit in the menu: nothing written for this file
  STEP_FAILED,     ///< reported; the run goes on, and ends with the pause and status 1
  STEP_ABANDONED,  ///< reported; the run ends at once with status 1 (no one to read a pause)
};

/// What the files of one run have in common.
struct RunRecord {
  /// Several files were named: one that cannot be opened is reported and
  /// skipped, since a prompt could not say which of them it stands for.
  bool several = false;
  /// The files this run wrote (results, salvages and backups), which no
  /// later file of the run may replace.
  std::vector<FileIdentity> written;
  /// Which file of how many is being done, for a run with several.
  std::size_t number = 0;
  std::size_t count = 0;
  /// The files that failed or were reported so far.
  std::vector<std::string> failed;
  /// A menu cleared the screen after a failure was told: its line is gone.
  bool failure_cleared = false;

  bool wrote(const std::string& path) const {
    const FileIdentity identity = identity_of_path(path);
    for (const FileIdentity& earlier : written) {
      if (same_file(earlier, identity)) {
        return true;
      }
    }
    return false;
  }
  void add(const std::string& path) {
    // Only regular files: writing twice to a device or a FIFO replaces nothing.
    const FileIdentity identity = identity_of_path(path);
    if (identity.known && identity.regular) {
      written.push_back(identity);
    }
  }
};

/// The input as it is handed to the unpacking pipe or the packer.
struct PreparedInput {
  InputFile file;         ///< the input as opened
  FileIdentity identity;  ///< the input, which no output may be, also once it is staged
  StagedInput staged;     ///< plain data: its staging copy, which the conversion reads
  PrefixedSource source;  ///< what the inflater reads: the input or the staging copy
};

StepResult end_of_input(const char* waiting_for) {
  begin_message();
  std::fprintf(stderr, "\n%send of input while waiting for %s; nothing done\n", MESSAGE_PREFIX,
               waiting_for);
  return STEP_ABANDONED;
}

/// On a terminal, says why @p name cannot be used before a prompt asks
/// again. Scripts reading the dialogue through a pipe see nothing new, and
/// an empty name (no argument, an empty line) needs no explanation.
void explain_refusal(const std::string& name, const std::string& why) {
  if (!name.empty() && stream_is_terminal(stdin)) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s: %s\n", MESSAGE_PREFIX, name.c_str(), why.c_str());
  }
}

/// Opens @p path as the input. A folder, which the system may open but
/// never read, counts as a name that cannot be opened (errno EISDIR).
bool open_input_file(InputFile& input, const std::string& path) {
  if (!input.open(path)) {
    return false;
  }
  if (stream_is_directory(input.stream())) {
    input.close();
    errno = EISDIR;
    return false;
  }
  return true;
}

/// Opens a line typed at the input prompt: as typed, then as a pasted path
/// (trailing blanks and surrounding quotes taken off), then as a shell
/// would read it (backslash escapes, "~/"). The path that opened stands for
/// the line in @p path; when none opens, @p path is the pasted one, which
/// names the file in the reason, and errno says why it failed.
bool open_typed_input(InputFile& input, std::string& path) {
  const std::string typed = path;
  if (open_input_file(input, path)) {
    return true;
  }
  const std::string pasted = pasted_path(typed);
  if (pasted != typed) {
    path = pasted;
    if (open_input_file(input, path)) {
      return true;
    }
  }
  const int why = errno;
  const std::string unescaped = shell_path(typed);
  if (unescaped != typed && unescaped != pasted && open_input_file(input, unescaped)) {
    path = unescaped;
    return true;
  }
  errno = why;
  return false;
}

/// Opens the input, asking for another path as long as it cannot be opened.
StepResult open_input(std::string& path, InputFile& input) {
  bool opened = open_input_file(input, path);
  while (!opened) {
    explain_refusal(path, std::strerror(errno));
    std::fputs(INPUT_PROMPT, stdout);
    if (!console_read_line(path)) {
      return end_of_input("the name of the input file");
    }
    opened = open_typed_input(input, path);
  }
  return STEP_OK;
}

/// Reads the first bytes of the input, sorts it, and turns it into the
/// prepared input. The input is read once, front to back: a recognised file
/// goes on from where its first bytes ended, plain data is staged and the
/// menu decides.
StepResult prepare_input(const std::string& path, PreparedInput& prepared, Mode& mode,
                         RunRecord& run) {
  std::FILE* const input = prepared.file.stream();
  FirstBytes first;
  if (!read_first_bytes(path, input, first)) {
    return STEP_FAILED;
  }
  const InputKind kind = classify_input(first.bytes, first.got);
  prepared.identity = prepared.file.identity();

  if (kind == KIND_PLAIN) {
    StagingFailure failure;
    const bool staged = stage_input(input, first, prepared.staged, failure);
    prepared.file.close();
    if (!staged) {
      if (failure.step == STAGING_CREATE) {
        begin_message();
        std::fputs(STAGING_FAILURE_TEXT, stderr);
      } else {
        report_staging_failure(path, failure);
      }
      return STEP_FAILED;
    }
    // On a screen the menu of one file of several says whose it is, on
    // standard error, once the screen is cleared for it.
    std::string heading;
    if (run.several && stream_is_terminal(stdout)) {
      heading = std::string(MESSAGE_PREFIX) + path + ": plain data (file " +
                std::to_string(run.number) + " of " + std::to_string(run.count) + ")\n";
      run.failure_cleared = run.failure_cleared || !run.failed.empty();
    }
    bool no_key = false;
    mode = choose_target(heading, &no_key);
    if (no_key) {
      return end_of_input("a key in the menu");
    }
    if (mode == Mode::MODE_UNSET) {
      return STEP_SKIPPED;
    }
    prepared.source.stream = prepared.staged.file.get();
    return STEP_OK;
  }

  if (!prepare_for_unpacking(path, input, kind, first, prepared.source)) {
    return STEP_FAILED;
  }
  mode = Mode::MODE_UNPACK;
  return STEP_OK;
}

/// Asks for an output path after the last one could not be used.
StepResult ask_output_path(std::string& output_path) {
  std::fputs(OUTPUT_PROMPT, stdout);
  std::string line;
  if (!console_read_line(line)) {
    return end_of_input("the name of the output file");
  }
  output_path = typed_output_path(line);
  return STEP_OK;
}

/// Opens @p output for @p output_path, asking for another path as long as
/// the name cannot be used (@p input is the file that no output may be, and
/// no output may replace what the run wrote before).
StepResult open_output(std::string& output_path, const FileIdentity& input, const RunRecord& run,
                       OutputFile& output) {
  for (;;) {
    std::string why;
    if (run.wrote(output_path)) {
      why = WRITTEN_BY_RUN;
    } else if (output.open(output_path, input)) {
      return STEP_OK;
    } else {
      why = output.refusal();
    }
    explain_refusal(output_path, why);
    const StepResult asked = ask_output_path(output_path);
    if (asked != STEP_OK) {
      return asked;
    }
  }
}

/// Before a whole result takes its name: a regular file standing there
/// whose bytes differ from it is kept as NAME~ (replacing an older NAME~),
/// and a line says so. False, with the reason told, when that copy cannot
/// be made; the file at the name must then stay as it was.
bool keep_earlier_file(OutputFile& output, const std::string& output_path, RunRecord& run) {
  if (!output.replaces_existing() ||
      compare_earlier_file(output_path, output.stream()) != EARLIER_DIFFERS) {
    return true;
  }
  const std::string backup = output_path + "~";
  std::fflush(stdout);
  if (!keep_backup(output_path, backup)) {
    report_errno(output_path, ("cannot keep the earlier file as " + backup).c_str(), errno);
    return false;
  }
  run.add(backup);
  report(output_path, ("the earlier file is kept as " + backup + "\n").c_str());
  return true;
}

StepResult unpack_input(PreparedInput& prepared, const std::string& input_path,
                        std::string output_path, RunRecord& run) {
  OutputFile output;
  // Opening the input itself for writing would empty it before it is read.
  const StepResult opened = open_output(output_path, prepared.identity, run, output);
  if (opened != STEP_OK) {
    return opened;
  }
  const Unpacked unpacked =
      unpack_stream(prepared.source, output.stream(), input_path, output_path);
  prepared.file.close();
  prepared.staged.file.reset();
  if (unpacked.whole && !keep_earlier_file(output, output_path, run)) {
    output.abandon(false);
    return STEP_FAILED;
  }
  // A salvage without a single decoded byte would only stand for a result.
  const bool salvage = unpacked.decoded_any;
  const bool stood = output.replaces_existing();
  const bool whole = finish_unpacking(output, unpacked.whole, output_path,
                                      salvage ? PARTIAL_KEPT : PARTIAL_REMOVED);
  if (whole || (salvage && !stood)) {
    run.add(output_path);
  }
  return whole ? STEP_OK : STEP_FAILED;
}

StepResult pack_input(PreparedInput& prepared, Mode mode, const std::string& input_path,
                      std::string output_path, RunRecord& run) {
  // The container reaches its name only when it is complete: a failure
  // leaves no cut-short container behind, and a plain file packed into its
  // own name (already staged) is replaced only by a whole result.
  OutputFile output;
  const StepResult opened = open_output(output_path, FileIdentity{}, run, output);
  if (opened != STEP_OK) {
    return opened;
  }
  PackSource source;
  source.stream = prepared.staged.file.get();
  source.length = prepared.staged.length;
  source.name = input_path;
  source.staged = true;
  const PackResult packed = pack_stream(source, output.stream(), mode, output_path);
  prepared.staged.file.reset();
  print_pack_statistics(packed.source_length, packed.compressed_length());
  if (packed.packed() && !keep_earlier_file(output, output_path, run)) {
    output.abandon(false);
    return STEP_FAILED;
  }
  if (!finish_packing(output, packed.packed(), output_path)) {
    return STEP_FAILED;
  }
  run.add(output_path);
  return STEP_OK;
}

/// Converts the file @p input_path names (with one name or none, asking
/// for another while it cannot be opened), as one file of the run.
StepResult convert_file(std::string input_path, RunRecord& run) {
  PreparedInput prepared;
  StepResult result = STEP_OK;
  if (!run.several) {
    result = open_input(input_path, prepared.file);
  } else if (!open_input_file(prepared.file, input_path)) {
    report(input_path, (std::string(std::strerror(errno)) + "\n").c_str());
    result = STEP_FAILED;
  }
  Mode mode = Mode::MODE_UNSET;
  if (result == STEP_OK) {
    result = prepare_input(input_path, prepared, mode, run);
  }
  if (result != STEP_OK) {
    return result;
  }
  const std::string output_path = derive_output_name(input_path, mode, path_separators());
  if (run.wrote(output_path)) {
    report(input_path, (output_path + " " + WRITTEN_BY_RUN + "\n").c_str());
    return STEP_FAILED;
  }
  return mode_is_unpack(mode) ? unpack_input(prepared, input_path, output_path, run)
                              : pack_input(prepared, mode, input_path, output_path, run);
}

}  // namespace

int run_dialogue(int argc, char** argv) {
  console_install_interrupt_handling();

  std::vector<std::string> names(argv + 1, argv + argc);
  // "--" only keeps a name that begins with '-' from reading as an option.
  if (!names.empty() && names.front() == "--") {
    names.erase(names.begin());
  }
  RunRecord run;
  run.several = names.size() > 1;
  if (names.empty()) {
    names.emplace_back();  // the prompt asks for it
  }

  bool any_handled = false;  // a file converted or failed, so the run has an end to show
  bool any_failed = false;
  run.count = names.size();
  for (const std::string& name : names) {
    ++run.number;
    const StepResult result = convert_file(name, run);
    if (result == STEP_ABANDONED) {
      return EXIT_STATUS_FAILED;  // what was converted before stays
    }
    if (result != STEP_SKIPPED) {
      any_handled = true;
      any_failed = any_failed || result == STEP_FAILED;
    }
    if (result == STEP_FAILED) {
      run.failed.push_back(name);
    }
  }
  if (!any_handled) {
    return EXIT_STATUS_OK;  // the user quit in every menu
  }

  const int status = any_failed ? EXIT_STATUS_FAILED : EXIT_STATUS_OK;
  if (run.failure_cleared) {
    // A later menu cleared the lines that told of these: say once more
    // which they were, before the window closes.
    std::string names_failed;
    for (const std::string& name : run.failed) {
      names_failed += (names_failed.empty() ? "" : ", ") + name;
    }
    begin_message();
    std::fprintf(stderr, "\n%s%zu of %zu files failed: %s\n", MESSAGE_PREFIX, run.failed.size(),
                 run.count, names_failed.c_str());
  }
  std::fputs(CLOSING_LINE, stdout);
  // Everything is done: Ctrl-C at the pause only ends it, with the run's status.
  set_finished_status(status);
  console_pause();
  return status;
}
