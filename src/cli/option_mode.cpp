#include "cli/option_mode.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/extract_file.h"
#include "cli/list_row.h"
#include "cli/options.h"
#include "cli/rebuild_folder.h"
#include "cli/scan_file.h"
#include "convert/conversion.h"
#include "convert/messages.h"
#include "convert/progress.h"
#include "format/formats.h"
#include "fs/files.h"
#include "process/interrupts.h"
#include "tavrelo_version.h"

namespace {

// ---- Test and list -----------------------------------------------------------

bool test_file(const CommandLine& line, const std::string& name) {
  const Inspection inspection = inspect_file(name, false);
  if (!inspection.opened || inspection.kind == KIND_PLAIN || !inspection.whole ||
      inspection.length_field_wrong) {
    return false;
  }
  if (line.verbose) {
    tell("%s: OK", shown(name).c_str());
  }
  return true;
}

std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

bool list_file(const std::string& name) {
  const Inspection inspection = inspect_file(name, true);
  if (!inspection.opened) {
    return false;
  }
  if (inspection.kind == KIND_PLAIN) {
    print_list_row("plain", decimal(inspection.stored), "-", "-", name, "");
    return true;
  }
  std::string note;
  if (!inspection.whole) {
    note = "  (not whole)";
  } else if (inspection.length_field_known) {
    const std::uint32_t field = inspection.length_field;
    const auto expected = static_cast<std::uint32_t>(inspection.unpacked & 0xFFFFFF);
    note = field == expected
               ? "  (length field ok)"
               : "  (length field " + decimal(field) + ", not " + decimal(expected) + ")";
  }
  const std::string ratio =
      std::to_string(pack_percentage(inspection.stored, inspection.unpacked)) + "%";
  print_list_row(format_name(inspection.kind), decimal(inspection.stored),
                 decimal(inspection.unpacked), ratio, name, note);
  return inspection.whole;
}

// ---- Pack and unpack ---------------------------------------------------------

/// The option mode's policy: an existing file is replaced only with -f, a
/// failed unpacking keeps what it decoded only with --keep-partial, "-" is
/// standard output, and nothing is ever asked.
ConversionPolicy policy_of(const CommandLine& line) {
  ConversionPolicy policy;
  policy.existing = line.force ? ExistingOutput::Replaced : ExistingOutput::Refused;
  policy.failed =
      line.keep_partial ? FailedUnpacking::KeepsSalvage : FailedUnpacking::LeavesNothing;
  policy.standard_output = true;
  policy.measure_input = line.verbose;
  return policy;
}

bool convert_one(const CommandLine& line, const std::string& name, ConversionPolicy& policy,
                 RunOutputs& outputs) {
  ConversionRequest request;
  request.mode = operation_mode(line.operation);
  request.output = line.has_output ? line.output : std::string();
  request.smallest = line.smallest;
  const ConversionResult result = convert_file(name, request, policy, outputs);
  if (result.converted() && line.verbose) {
    say_converted(name, result, line.smallest);
  }
  return result.converted();
}

// ---- The run -----------------------------------------------------------------

/// Flushes standard output; reports and returns false when what was written
/// there did not all arrive.
bool standard_output_written() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    report_run("error writing standard output: %s", std::strerror(errno));
    return false;
  }
  return true;
}

/// Why the run must not read standard input: it is a terminal, and what a
/// person types there is no container nor data to pack, so reading it would
/// only wait. "" when standard input is not to be read or is no terminal.
std::string terminal_input_error(const CommandLine& line) {
  bool reads_standard_input = false;
  for (const std::string& file : line.files) {
    reads_standard_input = reads_standard_input || file == STANDARD_STREAM_NAME;
  }
  if (!reads_standard_input || !stream_is_terminal(stdin)) {
    return "";
  }
  return line.no_file_given ? "no FILE given, and standard input is a terminal"
                            : "standard input ('-') is a terminal: no data is read from it";
}

}  // namespace

bool starts_option_mode(int argc, char** argv) {
  return argc > 1 && is_option_mode(std::vector<std::string>(argv + 1, argv + argc));
}

int run_option_mode(int argc, char** argv) {
  CommandLine line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (line.error.empty()) {
    line.error = terminal_input_error(line);
  }
  if (!line.error.empty()) {
    return report_usage("%s", line.error.c_str());
  }
  if (line.operation == OPERATION_HELP) {
    std::fputs(usage_text(), stdout);
    return standard_output_written() ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
  }
  if (line.operation == OPERATION_VERSION) {
    std::printf("tavrelo %s\n", TAVRELO_VERSION);
    return standard_output_written() ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
  }

  set_quiet(line.quiet);
  enable_progress(!line.quiet);
  install_interrupt_handling();
  if (line.operation == OPERATION_LIST) {
    print_list_row("format", "stored", "unpacked", "ratio", "name", "");
  }
  if (line.operation == OPERATION_SCAN) {
    print_scan_header();
  }
  ConversionPolicy policy = policy_of(line);
  RunOutputs outputs("was written by an earlier FILE of this run");
  bool all_well = true;
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    const std::string& name = line.files[i];
    // Only a FILE that follows can lead to an output of this run.
    policy.remember_outputs = i + 1 < line.files.size();
    bool done = false;
    switch (line.operation) {
      case OPERATION_TEST:
        done = test_file(line, name);
        break;
      case OPERATION_LIST:
        done = list_file(name);
        break;
      case OPERATION_SCAN:
        done = scan_file(line, name);
        break;
      case OPERATION_EXTRACT:
        done = extract_file(line, name);
        break;
      case OPERATION_REBUILD:
        done = rebuild_folder(line, name);
        break;
      default:
        done = convert_one(line, name, policy, outputs);
        break;
    }
    all_well = done && all_well;
  }
  if (line.operation == OPERATION_LIST || line.operation == OPERATION_SCAN) {
    // Data sent with -o - was checked, and any failure told, file by file.
    all_well = standard_output_written() && all_well;
  }
  return all_well ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
}
