#include "dialogue/dialogue.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/messages.h"
#include "convert/source.h"
#include "dialogue/console.h"
#include "dialogue/pack_statistics.h"
#include "dialogue/pasted_path.h"
#include "dialogue/target_menu.h"
#include "format/formats.h"
#include "fs/files.h"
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
  RunOutputs written{WRITTEN_BY_RUN};
  /// Which file of how many is being done, for a run with several.
  std::size_t number = 0;
  std::size_t count = 0;
  /// The files that failed or were reported so far.
  std::vector<std::string> failed;
  /// A menu cleared the screen after a failure was told: its line is gone.
  bool failure_cleared = false;
};

/// Reads a line typed at a prompt. On a terminal its echo ends the
/// prompt's line.
bool read_answer(std::string& line) {
  const bool read = console_read_line(line);
  if (read && stream_is_terminal(stdin)) {
    output_line_ended();
  }
  return read;
}

Answer end_of_input(const char* waiting_for) {
  report_run("\nend of input while waiting for %s; nothing done", waiting_for);
  return Answer::None;
}

/// On a terminal, says why @p name cannot be used before a prompt asks
/// again. Scripts reading the dialogue through a pipe see nothing new, and
/// an empty name (no argument, an empty line) needs no explanation.
void explain_refusal(const std::string& name, const std::string& why) {
  if (!name.empty() && stream_is_terminal(stdin)) {
    notice(name, "%s", why.c_str());
  }
}

/// Opens a line typed at the input prompt: as typed, then as a pasted path
/// (trailing blanks and surrounding quotes taken off), then as a shell
/// would read it (backslash escapes, "~/"). The path that opened stands for
/// the line in @p path; when none opens, @p path is the pasted one, which
/// names the file in the reason, and errno says why it failed.
bool open_typed_input(Source& input, std::string& path) {
  const std::string typed = path;
  if (input.open(path, path, true)) {
    return true;
  }
  const std::string pasted = pasted_path(typed);
  if (pasted != typed) {
    path = pasted;
    if (input.open(path, path, true)) {
      return true;
    }
  }
  const int why = errno;
  const std::string unescaped = shell_path(typed);
  if (unescaped != typed && unescaped != pasted && input.open(unescaped, unescaped, true)) {
    path = unescaped;
    return true;
  }
  errno = why;
  return false;
}

/// Opens the input, asking for another path as long as it cannot be opened.
StepResult open_input(std::string& path, Source& input) {
  bool opened = input.open(path, path, true);
  while (!opened) {
    explain_refusal(path, std::strerror(errno));
    write_output("%s", INPUT_PROMPT);
    if (!read_answer(path)) {
      end_of_input("the name of the input file");
      return STEP_ABANDONED;
    }
    opened = open_typed_input(input, path);
  }
  return STEP_OK;
}

/// The menu for plain data. On a screen the menu of one file of several
/// says whose it is, on standard error, once the screen is cleared for it.
Answer ask_target(const std::string& path, RunRecord& run, Mode& target) {
  std::function<void()> heading;
  if (run.several && stream_is_terminal(stdout)) {
    heading = [&path, &run] {
      notice(path, "plain data (file %zu of %zu)", run.number, run.count);
    };
    run.failure_cleared = run.failure_cleared || !run.failed.empty();
  }
  bool no_key = false;
  target = choose_target(heading, &no_key);
  if (no_key) {
    return end_of_input("a key in the menu");
  }
  return target == Mode::MODE_UNSET ? Answer::Skipped : Answer::Given;
}

/// Asks for an output path after @p refused could not be used.
Answer ask_output_path(const std::string& refused, const std::string& why, std::string& next) {
  explain_refusal(refused, why);
  write_output("%s", OUTPUT_PROMPT);
  std::string line;
  if (!read_answer(line)) {
    return end_of_input("the name of the output file");
  }
  next = typed_output_path(line);
  return Answer::Given;
}

/// Converts the file @p input_path names (with one name or none, asking
/// for another while it cannot be opened), as one file of the run.
StepResult convert_one(std::string input_path, RunRecord& run) {
  Source input;
  if (!run.several) {
    const StepResult opened = open_input(input_path, input);
    if (opened != STEP_OK) {
      return opened;
    }
  } else if (!input.open(input_path, input_path, true)) {
    report(input_path, "%s", std::strerror(errno));
    return STEP_FAILED;
  }
  // The dialogue's policy: every name is taken, an earlier file that
  // differs from the result is kept as NAME~, a damaged container leaves
  // what it decoded, and a name that cannot be used is asked again.
  ConversionPolicy policy;
  policy.existing = ExistingOutput::KeptAsBackup;
  policy.failed = FailedUnpacking::KeepsSalvage;
  policy.may_replace_staged_input = true;
  policy.remember_salvage = true;
  policy.staging_failure_text = STAGING_FAILURE_TEXT;
  policy.ask_output_name = ask_output_path;
  policy.choose_target = [&input_path, &run](Mode& target) {
    return ask_target(input_path, run, target);
  };
  policy.packed = print_pack_statistics;
  const ConversionResult result = convert_source(input, ConversionRequest{}, policy, run.written);
  if (result.salvaged != 0) {
    // The salvage is no result: said so, lest it be edited and packed again.
    notice(result.output, "kept the %" PRIu64 " bytes decoded before the damage", result.salvaged);
  }
  switch (result.outcome) {
    case Outcome::Converted:
      if (stream_is_terminal(stderr)) {
        inform("%s -> %s", shown(input_path).c_str(), shown(result.output).c_str());
      }
      return STEP_OK;
    case Outcome::Skipped:
      return STEP_SKIPPED;
    case Outcome::Abandoned:
      return STEP_ABANDONED;
    case Outcome::Failed:
      break;
  }
  return STEP_FAILED;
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
    const StepResult result = convert_one(name, run);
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
      names_failed += (names_failed.empty() ? "" : ", ") + shown(name);
    }
    report_run("\n%zu of %zu files failed: %s", run.failed.size(), run.count, names_failed.c_str());
  }
  write_output("%s", CLOSING_LINE);
  // Everything is done: Ctrl-C at the pause only ends it, with the run's status.
  set_finished_status(status);
  console_pause();
  return status;
}
