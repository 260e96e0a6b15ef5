#include "cli/option_mode.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/extract_file.h"
#include "cli/list_row.h"
#include "cli/options.h"
#include "cli/rebuild_folder.h"
#include "cli/scan_file.h"
#include "convert/conversion.h"
#include "convert/messages.h"
#include "convert/output_name.h"
#include "convert/progress.h"
#include "format/formats.h"
#include "fs/files.h"
#include "process/interrupts.h"
#include "process/jobs.h"
#include "process/terminal.h"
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
  if (inspection.whole && inspection.following != 0) {
    const std::string more =
        followed_by_more(inspection.kind, inspection.container_length, inspection.following) +
        "; an image? tavrelo -s lists what it holds";
    note = note.empty() ? "  (" + more + ")" : note.substr(0, note.size() - 1) + "; " + more + ")";
  }
  const std::string ratio =
      std::to_string(pack_percentage(inspection.stored, inspection.unpacked)) + "%";
  print_list_row(describe(inspection.kind).name, decimal(inspection.stored),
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

/// For each FILE, the earlier FILEs it must wait for when several run at
/// once: those that read or write a file it writes, or write a file it
/// reads, so that "one output per run", and what each FILE reads, are as
/// one at a time makes them. Everything that goes to standard output goes
/// in the order of the FILEs.
std::vector<std::vector<std::size_t>> files_touched_in_order(const CommandLine& line) {
  const std::size_t count = line.files.size();
  std::vector<std::vector<std::size_t>> after(count);
  const Mode mode = operation_mode(line.operation);
  const bool extracting = line.operation == OPERATION_EXTRACT;
  if (mode == Mode::MODE_UNSET && !extracting) {
    return after;  // -t, -l and -s only read
  }
  struct Touched {
    std::string read;
    std::string written;
  };
  std::vector<Touched> touched(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& name = line.files[i];
    const std::string output = line.has_output ? line.output
                               : extracting    ? name + ".extracted"
                                               : derive_output_name(name, mode, path_separators());
    touched[i].read = name == STANDARD_STREAM_NAME ? "standard input" : file_key(name);
    touched[i].written = output == STANDARD_STREAM_NAME ? "standard output" : file_key(output);
    for (std::size_t j = 0; j < i; ++j) {
      if (touched[j].written == touched[i].written || touched[j].written == touched[i].read ||
          touched[j].read == touched[i].written) {
        after[i].push_back(j);
      }
    }
  }
  return after;
}

// The bytes of all of @p files, for the one progress line of several at
// once; -1 when one of them has no length to tell (or no line can be drawn,
// so that nothing need be asked of the system).
std::int64_t progress_total_of(const std::vector<std::string>& files) {
  if (!terminal_line_available()) {
    return -1;
  }
  std::int64_t total = 0;
  for (const std::string& name : files) {
    const FileIdentity identity =
        name == STANDARD_STREAM_NAME ? FileIdentity{} : identity_of_path(name);
    if (identity.measured_length < 0) {
      return -1;
    }
    total += identity.measured_length;
  }
  return total;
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
  set_job_count(line.jobs == 0 ? cores_available() : line.jobs);
  enable_progress(!line.quiet);
  install_interrupt_handling();
  if (line.operation == OPERATION_LIST) {
    print_list_row("format", "stored", "unpacked", "ratio", "name", "");
  }
  if (line.operation == OPERATION_SCAN) {
    print_scan_header();
  }
  const ConversionPolicy policy = policy_of(line);
  RunOutputs outputs("was written by an earlier FILE of this run");
  const std::size_t count = line.files.size();
  std::vector<char> done(count, 0);
  const auto handle_file = [&](std::size_t i) {
    const std::string& name = line.files[i];
    // Only a FILE that follows can lead to an output of this run.
    ConversionPolicy own = policy;
    own.remember_outputs = i + 1 < count;
    switch (line.operation) {
      case OPERATION_TEST:
        done[i] = test_file(line, name);
        break;
      case OPERATION_LIST:
        done[i] = list_file(name);
        break;
      case OPERATION_SCAN:
        done[i] = scan_file(line, name);
        break;
      case OPERATION_EXTRACT:
        done[i] = extract_file(line, name);
        break;
      case OPERATION_REBUILD:
        done[i] = rebuild_folder(line, name);
        break;
      default:
        done[i] = convert_one(line, name, own, outputs);
        break;
    }
  };
  // What no step of a FILE's work expected (memory that ran out where
  // nothing could fail for it, on whichever thread) fails that FILE alone,
  // told as any failure is, and the others go on. A FILE whose failure was
  // told, by whichever step, has failed, whatever that step returned.
  const auto handle = [&](std::size_t i, const HeldMessages& told) {
    try {
      handle_file(i);
    } catch (const std::bad_alloc&) {
      report(line.files[i], "out of memory");
    } catch (const std::exception& error) {
      report(line.files[i], "internal error: %s", error.what());
    }
    done[i] = done[i] != 0 && !told.failed();
  };
  if (job_count() == 1 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) {
      HeldMessages told(false);
      const HoldMessages watched(told);
      handle(i, told);
    }
  } else {
    // Several at once: each FILE's lines are held and told in the order of
    // the FILEs, and FILEs that touch one file wait for each other, so that
    // all comes out as one at a time would have it.
    std::vector<HeldMessages> held(count);
    // One line on one screen shows them all: what is done of every FILE.
    ProgressLine whole_run("files", progress_total_of(line.files));
    std::atomic<std::size_t> files_done{0};
    run_jobs(
        count,
        [&](std::size_t i) {
          const HoldMessages hold(held[i]);
          const ProgressFeed counted_into(&whole_run);
          handle(i, held[i]);
          whole_run.count(++files_done, count, "done");
        },
        [&](std::size_t i) { held[i].release(); }, files_touched_in_order(line));
  }
  bool all_well = true;
  for (const char file_done : done) {
    all_well = file_done != 0 && all_well;
  }
  if (line.operation == OPERATION_LIST || line.operation == OPERATION_SCAN) {
    // Data sent with -o - was checked, and any failure told, file by file.
    all_well = standard_output_written() && all_well;
  }
  return all_well ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
}
