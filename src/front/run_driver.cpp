#include "front/run_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/status_report.h"
#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "front/console.h"
#include "front/conversion.h"
#include "front/output_name.h"
#include "front/pasted_path.h"
#include "front/prepared_input.h"
#include "front/target_menu.h"
#include "pack/packer.h"
#include "platform/files.h"

namespace {

constexpr const char* INPUT_PROMPT = "\nYour binary please? ";
constexpr const char* OUTPUT_PROMPT = "\noutput file? ";
constexpr const char* CLOSING_LINE = "\n\nAll done.  Off to your mischief now...\n";

/// How a step of the run ended.
enum StepResult {
  STEP_OK,         ///< go on
  STEP_FAILED,     ///< reported; the run ends with the closing line, the pause and status 1
  STEP_ABANDONED,  ///< reported; the run ends at once with status 1 (no one to read a pause)
};

/// The input as it is handed to the unpacking pipe or the packer.
struct PreparedInput {
  PrefixedSource source;  ///< the stream and how the inflater reads it
  FileIdentity identity;  ///< the input file, which no output may replace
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
StepResult open_input(std::string& path, std::FILE*& input) {
  input = std::fopen(path.c_str(), "rb");
  while (input == nullptr) {
    explain_refusal(path, std::strerror(errno));
    std::fputs(INPUT_PROMPT, stdout);
    if (!console_read_line(path)) {
      return end_of_input("the name of the input file");
    }
    input = std::fopen(path.c_str(), "rb");
    const std::string pasted = pasted_path(path);
    if (input == nullptr && pasted != path) {
      path = pasted;
      input = std::fopen(path.c_str(), "rb");
    }
  }
  return STEP_OK;
}

/// Reads the first bytes of @p input, sorts it, and turns it into the
/// prepared input. The input is read once, front to back: a recognised file
/// goes on from where its first bytes ended, plain data is staged and the
/// menu decides.
StepResult prepare_input(const std::string& path, std::FILE* input, PreparedInput& prepared,
                         Mode& mode) {
  unsigned char first_bytes[SIGNATURE_LENGTH] = {0, 0};
  const std::size_t got = std::fread(first_bytes, 1, SIGNATURE_LENGTH, input);
  if (std::ferror(input)) {
    report_errno(path, "error reading input", errno);
    std::fclose(input);
    return STEP_FAILED;
  }
  const InputKind kind = classify_input(first_bytes, got);
  prepared.identity = identity_of_stream(input);

  if (kind == KIND_PLAIN) {
    std::FILE* staging = stage_input(input, path, first_bytes, got);
    if (staging == nullptr) {
      return STEP_FAILED;
    }
    bool no_key = false;
    mode = choose_target(staging, &no_key);
    if (no_key) {
      return end_of_input("a key in the menu");
    }
    prepared.source.stream = staging;
    return STEP_OK;
  }

  prepared.source = prepare_recognised_input(input, kind, first_bytes, got);
  if (std::ferror(input)) {
    report_errno(path, "error reading input", errno);
    std::fclose(input);
    return STEP_FAILED;
  }
  mode = MODE_UNPACK;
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
/// the name cannot be used (@p input is the file that no output may be), and
/// lets an interruption remove what the output leaves half written.
StepResult open_output(std::string& output_path, const FileIdentity& input, OutputFile& output) {
  while (!output.open(output_path, input)) {
    explain_refusal(output_path, output.refusal());
    const StepResult asked = ask_output_path(output_path);
    if (asked != STEP_OK) {
      return asked;
    }
  }
  console_watch_partial_output(output.removable_path());
  return STEP_OK;
}

StepResult unpack_input(const PreparedInput& prepared, const std::string& input_path,
                        std::string output_path) {
  OutputFile output;
  // Opening the input itself for writing would empty it before it is read.
  const StepResult opened = open_output(output_path, prepared.identity, output);
  if (opened != STEP_OK) {
    return opened;
  }

  PipeOutcome pipe;
  const int status = decompress_stream(prepared.source, output.stream(), &pipe);
  std::fclose(prepared.source.stream);
  const bool whole = unpacked_whole(status);
  if (!whole) {
    report_unpacking(status, pipe, input_path, output_path);
  }
  const bool ok = finish_unpacking(output, whole, output_path);
  console_watch_partial_output("");
  return ok ? STEP_OK : STEP_FAILED;
}

StepResult pack_input(const PreparedInput& prepared, Mode mode, const std::string& input_path,
                      std::string output_path) {
  // The container reaches its name only when it is complete: a failure
  // leaves no cut-short container behind, and a plain file packed into its
  // own name (already staged) is replaced only by a whole result.
  OutputFile output;
  const StepResult opened = open_output(output_path, FileIdentity{}, output);
  if (opened != STEP_OK) {
    return opened;
  }

  bool packed = false;
  pack_game_file(prepared.source.stream, output.stream(), mode, &packed, {input_path, output_path});
  const bool ok = finish_packing(output, packed, output_path);
  console_watch_partial_output("");
  return ok ? STEP_OK : STEP_FAILED;
}

}  // namespace

int run_driver(int argc, char** argv) {
  console_install_interrupt_handling();

  std::string input_path = argc > 1 ? argv[argc - 1] : "";
  std::FILE* input = nullptr;
  StepResult result = open_input(input_path, input);

  PreparedInput prepared;
  Mode mode = MODE_UNSET;
  if (result == STEP_OK) {
    result = prepare_input(input_path, input, prepared, mode);
  }
  if (result == STEP_OK && mode == MODE_UNSET) {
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
