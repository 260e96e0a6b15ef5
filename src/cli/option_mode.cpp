#include "cli/option_mode.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "codec/stream_pipes.h"
#include "convert/conversion.h"
#include "convert/input.h"
#include "convert/messages.h"
#include "convert/output_name.h"
#include "format/formats.h"
#include "fs/files.h"
#include "output/output_file.h"
#include "pack/packer.h"
#include "process/interrupts.h"
#include "tavrelo_version.h"

namespace {

constexpr const char* USAGE_HINT = "Tavrelo: 'tavrelo --help' lists the options\n";
constexpr const char* NOT_UNPACKABLE = "not a 1172 or 1173 container or a zlib stream\n";

// ---- Inputs ------------------------------------------------------------------

/// An input, open at its first byte: the file named, or a staging copy of
/// it (standard input always, a pipe or a FIFO when it must be measured).
struct Input {
  InputFile file;      ///< the file named, or standard input
  StagedInput staged;  ///< its staging copy, when it has one

  /// What is read: the staging copy when there is one.
  std::FILE* stream() const { return staged.file ? staged.file.get() : file.stream(); }
  bool is_staged() const { return static_cast<bool>(staged.file); }
  /// Its length, known without reading it: a staging copy's, or that of a
  /// regular file that reports one; -1 for what must be read to its end.
  std::int64_t measured_length() const {
    return is_staged() ? static_cast<std::int64_t>(staged.length) : file.identity().measured_length;
  }
  /// Lets go of both; standard input stays open.
  void close() {
    staged.file.reset();
    file.close();
  }
};

/// How much an operation needs of its input beyond one pass.
enum InputNeed {
  READ_ONCE,      ///< read front to back: a FIFO serves as it is
  MEASURE_FIRST,  ///< its length is needed first (listing, -v, packing)
};

/// Makes a staging copy of @p input, as the dialogue takes plain data: it
/// can then be measured, and read as often as a file. Reports a failure.
bool stage(const std::string& name, Input& input) {
  StagingFailure failure;
  if (!stage_input(input.file.stream(), FirstBytes{}, input.staged, failure)) {
    report_staging_failure(name, failure);
    return false;
  }
  return true;
}

/// Opens the FILE @p name ("-" is standard input) for reading. Standard
/// input, and anything that cannot seek when @p need says so, is staged
/// whole first. Reports and returns false when it cannot be opened or staged.
bool open_input(const std::string& name, InputNeed need, Input& input) {
  if (name == STANDARD_STREAM_NAME) {
    input.file.open_standard_input();
  } else if (!input.file.open(name)) {
    report_errno(name, "cannot open", errno);
    return false;
  }
  // What is read once, front to back (-d, -t), is read as it comes, as a
  // filter reads: a pipe is decoded while it flows, and what is no container
  // is told at its first bytes. Standard input is staged only where it must
  // be measured or packed: it may stand anywhere in a file.
  if ((name == STANDARD_STREAM_NAME && need != READ_ONCE) ||
      (need == MEASURE_FIRST && input.measured_length() < 0)) {
    return stage(name, input);
  }
  return true;
}

/// An input read as far as its kind, ready for the inflater.
struct Recognised {
  InputKind kind = KIND_PLAIN;  ///< as unpacking by name sees it
  bool guessed = false;         ///< a zlib stream by its header check alone
  PrefixedSource source;        ///< for decompress_stream
  unsigned char game_header[MAX_GAME_HEADER_LENGTH] = {};  ///< a container's header
};

/// Reads the first bytes of @p input and prepares it for unpacking unless it
/// is plain data. Reports and returns false on a read failure.
bool recognise(const std::string& name, const Input& input, Recognised& recognised) {
  FirstBytes first;
  if (!read_first_bytes(name, input.stream(), first)) {
    return false;
  }
  recognised.kind = classify_for_unpacking(first.bytes, first.got);
  recognised.guessed = classify_input(first.bytes, first.got) != recognised.kind;
  if (recognised.kind != KIND_PLAIN) {
    return prepare_for_unpacking(name, input.stream(), recognised.kind, first, recognised.source,
                                 recognised.game_header);
  }
  return true;
}

// ---- Test and list -----------------------------------------------------------

/// Decodes a recognised input without keeping what it holds; returns whether
/// it is whole, with the decoded length in @p unpacked. Reports a failure
/// unless @p quiet.
bool decode_whole(const std::string& name, const Recognised& recognised, std::uint64_t& unpacked,
                  bool quiet = false) {
  const Unpacked decoded = unpack_stream(recognised.source, nullptr, name, "", quiet);
  unpacked = decoded.bytes_out;
  return decoded.whole;
}

bool test_file(const CommandLine& line, const std::string& name) {
  Input input;
  Recognised recognised;
  if (!open_input(name, READ_ONCE, input) || !recognise(name, input, recognised)) {
    return false;
  }
  if (recognised.kind == KIND_PLAIN) {
    report(name, NOT_UNPACKABLE);
    return false;
  }
  std::uint64_t unpacked = 0;
  if (!decode_whole(name, recognised, unpacked)) {
    return false;
  }
  if (line.verbose) {
    std::fprintf(stderr, "%s: OK\n", name.c_str());
  }
  return true;
}

const char* format_name(InputKind kind) {
  switch (kind) {
    case KIND_1172:
      return "1172";
    case KIND_1173:
      return "1173";
    case KIND_ZLIB:
      return "zlib";
    case KIND_PLAIN:
      break;
  }
  return "plain";
}

std::string decimal(std::uint64_t value) {
  return std::to_string(value);
}

/// One row of the listing, in the header's widths: the lengths take 12
/// characters (every length below a terabyte), a longer one widens its own
/// row only. Each row is sent as soon as its FILE is done.
void print_list_row(const char* format, const std::string& stored, const std::string& unpacked,
                    const std::string& ratio, const std::string& name, const std::string& note) {
  std::printf("%-6s  %12s  %12s  %5s  %s%s\n", format, stored.c_str(), unpacked.c_str(),
              ratio.c_str(), name.c_str(), note.c_str());
  std::fflush(stdout);
}

bool list_file(const std::string& name) {
  Input input;
  if (!open_input(name, MEASURE_FIRST, input)) {
    return false;
  }
  const std::int64_t stored = input.measured_length();
  Recognised recognised;
  if (!recognise(name, input, recognised)) {
    return false;
  }
  const auto stored_length = static_cast<std::uint64_t>(stored);
  if (recognised.kind == KIND_PLAIN) {
    print_list_row("plain", decimal(stored_length), "-", "-", name, "");
    return true;
  }
  std::uint64_t unpacked = 0;
  const bool whole = decode_whole(name, recognised, unpacked, recognised.guessed);
  if (!whole && recognised.guessed) {
    // Two bytes that merely pass the header check ("80", "Xf") do not make
    // a zlib stream: what does not decode is listed as the plain data it is.
    print_list_row("plain", decimal(stored_length), "-", "-", name, "");
    return true;
  }
  std::string note;
  if (!whole) {
    note = "  (not whole)";
  } else if (recognised.kind == KIND_1173) {
    const std::uint32_t field = length_field_1173(recognised.game_header);
    const std::uint32_t expected = static_cast<std::uint32_t>(unpacked & 0xFFFFFF);
    note = field == expected
               ? "  (length field ok)"
               : "  (length field " + decimal(field) + ", not " + decimal(expected) + ")";
  }
  const std::string ratio = std::to_string(pack_percentage(stored_length, unpacked)) + "%";
  print_list_row(format_name(recognised.kind), decimal(stored_length), decimal(unpacked), ratio,
                 name, note);
  return whole;
}

// ---- Pack and unpack ---------------------------------------------------------

/// What one run has done so far that a later FILE must respect.
struct RunRecord {
  /// The files that earlier FILEs of the run wrote successfully: a later
  /// FILE whose output leads there would replace a result of this run.
  std::vector<FileIdentity> written;
  /// Whether FILEs follow the one being done, which the record is for.
  bool later_files = false;
};

/// Where a conversion writes: a file through OutputFile, or standard output.
struct Destination {
  std::string name;  ///< for messages and -v; "-" for standard output
  OutputFile file;   ///< the output when it is a file
  bool to_standard_output = false;

  std::FILE* stream() const { return to_standard_output ? stdout : file.stream(); }
};

/// Opens the output of @p input_name for @p mode: -o's name or the derived
/// one. The input itself is never the output, and an existing file is
/// replaced only with -f. Reports and returns false when it cannot be used.
bool open_destination(const CommandLine& line, const std::string& input_name, Mode mode,
                      const InputFile& input_file, const RunRecord& record,
                      Destination& destination) {
  destination.name =
      line.has_output ? line.output : derive_output_name(input_name, mode, path_separators());
  if (destination.name == STANDARD_STREAM_NAME) {
    if (mode_is_pack(mode) && stream_is_terminal(stdout)) {
      // Compressed bytes are no use on a screen, and some of them are the
      // terminal's own controls.
      report(destination.name, "standard output is a terminal: no container is written there\n");
      return false;
    }
    // Standard output redirected into the input (">> x.1172", "1<> x.1172")
    // would write into the file being read.
    if (same_file(identity_of_stream(stdout), input_file.identity())) {
      report(input_name, "standard output is the input file\n");
      return false;
    }
    use_binary_mode(stdout);
    destination.to_standard_output = true;
    return true;
  }
  FileIdentity existing;
  if (!examine_path(destination.name, existing)) {
    // Nobody can tell whether -f would be needed: nothing is replaced.
    report(destination.name, (std::string(std::strerror(errno)) + "\n").c_str());
    return false;
  }
  // The input's identity matters only where a file stands at the name.
  const FileIdentity input = existing.known ? input_file.identity() : FileIdentity{};
  if (same_file(existing, input)) {
    report(destination.name, (std::string(REFUSAL_IS_INPUT) + "\n").c_str());
    return false;
  }
  // Two FILEs that lead to one output (g.1172 and g.1173, a.x and a.y):
  // the second would silently replace the first one's result, -f or not.
  for (const FileIdentity& earlier : record.written) {
    if (same_file(existing, earlier)) {
      report(input_name,
             (destination.name + " was written by an earlier FILE of this run\n").c_str());
      return false;
    }
  }
  // Only a file can be lost: a device or a FIFO at the name is written as
  // it stands, as any program writes one.
  if (existing.regular && !line.force) {
    report(destination.name, "already exists (-f replaces it)\n");
    return false;
  }
  if (!destination.file.open(destination.name, input)) {
    report(destination.name, (destination.file.refusal() + "\n").c_str());
    return false;
  }
  return true;
}

/// Finishes what went to @p destination; @p done says whether the
/// conversion itself worked (its failure already reported). What a failed
/// unpacking wrote is removed unless --keep-partial asks for it: a build
/// must not take it for a result. A file that reached its name is added to
/// @p record.
bool close_destination(const CommandLine& line, Destination& destination, bool done, bool unpacking,
                       RunRecord& record, bool decoded_any = true) {
  if (destination.to_standard_output) {
    // What was sent is sent: only the status can say it is not all.
    if (done && std::fflush(stdout) != 0) {
      report_errno(destination.name, "error writing output", errno);
      return false;
    }
    return done;
  }
  const bool finished =
      unpacking
          ? finish_unpacking(destination.file, done, destination.name,
                             line.keep_partial && decoded_any ? PARTIAL_KEPT : PARTIAL_REMOVED)
          : finish_packing(destination.file, done, destination.name);
  if (finished && record.later_files) {
    const FileIdentity result = identity_of_path(destination.name);
    if (result.known && result.regular) {
      record.written.push_back(result);
    }
  }
  return finished;
}

/// The -v line: "IN -> OUT: 472 -> 294 (62%)", the ratio being the packed
/// length's share of the plain one, as the statistics line gives it; with
/// @p packer, its name follows (", zopfli 15").
void say_converted(const std::string& input_name, const Destination& destination,
                   std::uint64_t input_length, std::uint64_t output_length, bool unpacking,
                   const char* packer = nullptr) {
  const std::uint64_t packed = unpacking ? input_length : output_length;
  const std::uint64_t plain = unpacking ? output_length : input_length;
  std::fprintf(stderr, "%s -> %s: %" PRIu64 " -> %" PRIu64 " (%" PRIu64 "%%)%s%s\n",
               input_name.c_str(), destination.name.c_str(), input_length, output_length,
               pack_percentage(packed, plain), packer ? ", " : "", packer ? packer : "");
}

bool unpack_file(const CommandLine& line, const std::string& name, RunRecord& record) {
  Input input;
  if (!open_input(name, line.verbose ? MEASURE_FIRST : READ_ONCE, input)) {
    return false;
  }
  const std::int64_t stored = line.verbose ? input.measured_length() : 0;
  Recognised recognised;
  if (!recognise(name, input, recognised)) {
    return false;
  }
  if (recognised.kind == KIND_PLAIN) {
    report(name, NOT_UNPACKABLE);
    return false;
  }
  Destination destination;
  if (!open_destination(line, name, Mode::MODE_UNPACK, input.file, record, destination)) {
    return false;
  }
  const Unpacked unpacked =
      unpack_stream(recognised.source, destination.stream(), name, destination.name);
  input.close();
  // A salvage without a single decoded byte would only stand for a result.
  const bool ok =
      close_destination(line, destination, unpacked.whole, true, record, unpacked.decoded_any);
  if (ok && line.verbose) {
    say_converted(name, destination, stored < 0 ? 0 : static_cast<std::uint64_t>(stored),
                  unpacked.bytes_out, true);
  }
  return ok;
}

bool pack_file(const CommandLine& line, const std::string& name, Mode mode, RunRecord& record) {
  Input input;
  if (!open_input(name, READ_ONCE, input)) {
    return false;
  }
  // A file is packed straight from itself, for exactly the length it has
  // now; what cannot be measured (a pipe, a FIFO) is staged first. Since the
  // file is read while its container is written, its output may never be
  // the file itself under any name: open_destination refuses that. (The
  // dialogue, which always packs from a staging copy, replaces the input.)
  if ((name == STANDARD_STREAM_NAME || input.measured_length() < 0) && !stage(name, input)) {
    return false;
  }
  PackSource source;
  source.stream = input.stream();
  source.name = name;
  source.staged = input.is_staged();
  source.length = static_cast<std::uint64_t>(input.measured_length());
  Destination destination;
  if (!open_destination(line, name, mode, input.file, record, destination)) {
    return false;
  }
  const PackResult packed = pack_stream(source, destination.stream(), mode, destination.name,
                                        line.smallest ? PACK_CHOICE_SMALLEST : PACK_CHOICE_LEVEL_9);
  input.close();
  const bool ok = close_destination(line, destination, packed.packed(), false, record);
  if (ok && line.verbose) {
    say_converted(name, destination, packed.source_length, packed.written, false,
                  line.smallest ? pack_method_name(packed.method) : nullptr);
  }
  return ok;
}

// ---- The run -----------------------------------------------------------------

bool handle_file(const CommandLine& line, const std::string& name, RunRecord& record) {
  switch (line.operation) {
    case OPERATION_TEST:
      return test_file(line, name);
    case OPERATION_LIST:
      return list_file(name);
    case OPERATION_PACK_1172:
      return pack_file(line, name, Mode::MODE_PACK_1172, record);
    case OPERATION_PACK_1173:
      return pack_file(line, name, Mode::MODE_PACK_1173, record);
    case OPERATION_UNPACK:
      return unpack_file(line, name, record);
    case OPERATION_HELP:
    case OPERATION_VERSION:
    case OPERATION_NONE:
      break;
  }
  return false;
}

/// Flushes standard output; reports and returns false when what was written
/// there did not all arrive.
bool standard_output_written() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%serror writing standard output: %s\n", MESSAGE_PREFIX,
                 std::strerror(errno));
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
    std::fprintf(stderr, "%s%s\n%s", MESSAGE_PREFIX, line.error.c_str(), USAGE_HINT);
    return EXIT_STATUS_USAGE;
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
  install_interrupt_handling();
  if (line.operation == OPERATION_LIST) {
    print_list_row("format", "stored", "unpacked", "ratio", "name", "");
  }
  RunRecord record;
  bool all_well = true;
  for (std::size_t i = 0; i < line.files.size(); ++i) {
    record.later_files = i + 1 < line.files.size();
    all_well = handle_file(line, line.files[i], record) && all_well;
  }
  if (line.operation == OPERATION_LIST) {
    // Data sent with -o - was checked, and any failure told, file by file.
    all_well = standard_output_written() && all_well;
  }
  return all_well ? EXIT_STATUS_OK : EXIT_STATUS_FAILED;
}
