#include "dialogue/dialogue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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
#include "pack/packer.h"
#include "platform/files.h"
#include "platform/output_file.h"

namespace {

constexpr const char* INPUT_PROMPT = "\nYour binary please? ";
constexpr const char* OUTPUT_PROMPT = "\noutput file? ";
constexpr const char* CLOSING_LINE = "\n\nAll done.  Off to your mischief now...\n";
/// What the dialogue says when no staging file can be made for plain data.
constexpr const char* STAGING_FAILURE_TEXT =
    "\nCouldn't create a bloody temporary file\naborting...\n";

/// How a step of the run ended.
enum StepResult {
  STEP_OK,         ///< go on
  STEP_FAILED,     ///< reported; the run ends with the closing line, the pause and status 1
  STEP_ABANDONED,  ///< reported; the run ends at once with status 1 (no one to read a pause)
};

/// The input as it is handed to the unpacking pipe or the packer.
struct PreparedInput {
  InputFile file;         ///< the input as opened
  StagedInput staged;     ///< plain data: its staging copy, which the conversion reads
  PrefixedSource source;  ///< what the inflater reads: the input or the staging copy
};

StepResult end_of_input(const char* waiting_for) {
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

/// Opens the input, asking for another path as long as it cannot be opened.
/// A typed line that does not open as typed is tried once more as a pasted
/// path (trailing blanks and surrounding quotes taken off); the path that
/// opened then stands for the typed line.
StepResult open_input(std::string& path, InputFile& input) {
  bool opened = input.open(path);
  while (!opened) {
    explain_refusal(path, std::strerror(errno));
    std::fputs(INPUT_PROMPT, stdout);
    if (!console_read_line(path)) {
      return end_of_input("the name of the input file");
    }
    opened = input.open(path);
    const std::string pasted = pasted_path(path);
    if (!opened && pasted != path) {
      path = pasted;
      opened = input.open(path);
    }
  }
  return STEP_OK;
}

/// Reads the first bytes of the input, sorts it, and turns it into the
/// prepared input. The input is read once, front to back: a recognised file
/// goes on from where its first bytes ended, plain data is staged and the
/// menu decides.
StepResult prepare_input(const std::string& path, PreparedInput& prepared, Mode& mode) {
  std::FILE* const input = prepared.file.stream();
  FirstBytes first;
  if (!read_first_bytes(path, input, first)) {
    return STEP_FAILED;
  }
  const InputKind kind = classify_input(first.bytes, first.got);

  if (kind == KIND_PLAIN) {
    StagingFailure failure;
    const bool staged = stage_input(input, first, prepared.staged, failure);
    prepared.file.close();
    if (!staged) {
      if (failure.step == STAGING_CREATE) {
        std::fputs(STAGING_FAILURE_TEXT, stderr);
      } else {
        report_staging_failure(path, failure);
      }
      return STEP_FAILED;
    }
    bool no_key = false;
    mode = choose_target(&no_key);
    if (no_key) {
      return end_of_input("a key in the menu");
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
/// the name cannot be used (@p input is the file that no output may be).
StepResult open_output(std::string& output_path, const FileIdentity& input, OutputFile& output) {
  while (!output.open(output_path, input)) {
    explain_refusal(output_path, output.refusal());
    const StepResult asked = ask_output_path(output_path);
    if (asked != STEP_OK) {
      return asked;
    }
  }
  return STEP_OK;
}

StepResult unpack_input(PreparedInput& prepared, const std::string& input_path,
                        std::string output_path) {
  OutputFile output;
  // Opening the input itself for writing would empty it before it is read.
  const StepResult opened = open_output(output_path, prepared.file.identity(), output);
  if (opened != STEP_OK) {
    return opened;
  }
  const Unpacked unpacked =
      unpack_stream(prepared.source, output.stream(), input_path, output_path);
  prepared.file.close();
  prepared.staged.file.reset();
  return finish_unpacking(output, unpacked.whole, output_path) ? STEP_OK : STEP_FAILED;
}

StepResult pack_input(PreparedInput& prepared, Mode mode, const std::string& input_path,
                      std::string output_path) {
  // The container reaches its name only when it is complete: a failure
  // leaves no cut-short container behind, and a plain file packed into its
  // own name (already staged) is replaced only by a whole result.
  OutputFile output;
  const StepResult opened = open_output(output_path, FileIdentity{}, output);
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
  return finish_packing(output, packed.packed(), output_path) ? STEP_OK : STEP_FAILED;
}

}  // namespace

int run_dialogue(int argc, char** argv) {
  console_install_interrupt_handling();

  std::string input_path = argc > 1 ? argv[argc - 1] : "";
  PreparedInput prepared;
  StepResult result = open_input(input_path, prepared.file);

  Mode mode = Mode::MODE_UNSET;
  if (result == STEP_OK) {
    result = prepare_input(input_path, prepared, mode);
  }
  if (result == STEP_OK && mode == Mode::MODE_UNSET) {
    return EXIT_STATUS_OK;  // the user quit in the menu
  }
  if (result == STEP_OK) {
    const std::string output_path = derive_output_name(input_path, mode, path_separators());
    result = mode_is_unpack(mode) ? unpack_input(prepared, input_path, output_path)
                                  : pack_input(prepared, mode, input_path, output_path);
  }
  if (result == STEP_ABANDONED) {
    return EXIT_STATUS_FAILED;
  }

  std::fputs(CLOSING_LINE, stdout);
  console_pause();
  return result == STEP_OK ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
}
