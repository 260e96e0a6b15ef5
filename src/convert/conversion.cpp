#include "convert/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "codec/status_text.h"
#include "codec/stream_pipes.h"
#include "convert/messages.h"
#include "convert/output_name.h"
#include "convert/progress.h"
#include "fs/positional_read.h"
#include "output/backup.h"
#include "output/output_file.h"
#include "pack/buffer_packers.h"
#include "pack/packer.h"
#include "process/terminal.h"

namespace {

// ---- Telling what happened ---------------------------------------------------

// Says why an unpacking of @p input_name into @p output_name ended with
// @p status: which file failed to read or write, or what was wrong with
// the data.
void report_unpacking(CodecStatus status, const PipeOutcome& pipe, const std::string& input_name,
                      const std::string& output_name) {
  if (status == CodecStatus::ReadFailed) {
    report_errno(input_name, "error reading input", pipe.error_number);
    return;
  }
  if (status == CodecStatus::WriteFailed) {
    report_errno(output_name, "error writing output", pipe.error_number);
    return;
  }
  const char* text = codec_status_text(status, pipe.library_code);
  if (*text != '\0') {
    report(input_name, "%s", text);
  } else {
    report(input_name, "unpacking failed (zlib status %d)", pipe.library_code);
  }
}

// Tells of a staging file that @p output made and could not take the name
// of: the run goes on, and the user learns what to remove.
void tell_left_behind(const OutputFile& output) {
  const LeftBehind& staging = output.staging_left_behind();
  if (!staging.path.empty()) {
    notice(staging.path, "staging file left behind: %s", std::strerror(staging.error_number));
  }
}

// Tells of a temporary file beside an output (or a backup) whose name could
// not be removed once it was given up.
void tell_temporary_left_behind(const LeftBehind& temporary) {
  if (!temporary.path.empty()) {
    notice(temporary.path, "temporary file left behind: %s", std::strerror(temporary.error_number));
  }
}

// Commits @p output and tells what the user should know of it: a failure,
// named by its step ("error writing output" only for a write), or the
// other names of a replaced file that keep the earlier one. True when the
// result reached its name.
bool commit_and_tell(OutputFile& output, const std::string& output_name) {
  const bool had_other_links = output.had_other_links();
  if (output.commit()) {
    if (had_other_links) {
      notice(output_name, "had other hard links; they keep the earlier file");
    }
    return true;
  }
  report_errno(
      output_name,
      output.placing_failed() ? "error putting the result in place" : "error writing output",
      errno);
  return false;
}

// ---- The destination ---------------------------------------------------------

// Where a conversion writes: a file through OutputFile, or standard output.
struct Destination {
  std::string name;  ///< for messages; "-" for standard output
  std::string path;  ///< the name the file is written at
  OutputFile file;   ///< the output when it is a file
  bool to_standard_output = false;

  std::FILE* stream() const { return to_standard_output ? stdout : file.stream(); }
};

// Why a name cannot take the output, and whether another may be asked for.
struct Refusal {
  std::string why;      ///< the phrase after "NAME: "
  bool askable = true;  ///< the door may ask for another name
};

// Opens @p destination for the output named @p name, or says why not. The
// checks run in one order for every door: a name that cannot be examined,
// a result of this run, the input itself, an existing file that the policy
// refuses, and whatever the output file itself refuses.
bool try_destination(const std::string& name, const std::string& shown_name, bool first_name,
                     const Source& source, bool input_counts, const ConversionPolicy& policy,
                     const RunOutputs& outputs, Destination& destination, Refusal& refusal) {
  FileIdentity existing;
  if (!examine_path(name, existing)) {
    // Nobody can tell whether a file would be replaced: nothing is.
    refusal = {std::strerror(errno), true};
    return false;
  }
  if (existing.known && outputs.holds(existing)) {
    // The run's own result stands there. The name the input led to fails
    // the input; a name typed in its place is asked again.
    refusal = {outputs.refusal(), !first_name};
    return false;
  }
  // The input's identity matters only where a file stands at the name.
  const FileIdentity input = existing.known && input_counts ? source.identity() : FileIdentity{};
  if (same_file(existing, input)) {
    refusal = {REFUSAL_IS_INPUT, true};
    return false;
  }
  // Only a file can be lost: a device or a FIFO at the name is written as
  // it stands, as any program writes one.
  if (existing.regular && policy.existing == ExistingOutput::Refused) {
    refusal = {"already exists (-f replaces it)", false};
    return false;
  }
  if (!destination.file.open(name, input)) {
    tell_temporary_left_behind(destination.file.temporary_left_behind());
    refusal = {destination.file.refusal(), true};
    return false;
  }
  destination.name = shown_name;
  destination.path = name;
  return true;
}

// Opens the output for @p mode: the request's name or the derived one, then
// whatever the door gives in place of a name that cannot be used.
Outcome open_destination(const Source& source, const ConversionRequest& request, Mode mode,
                         const ConversionPolicy& policy, const RunOutputs& outputs,
                         Destination& destination) {
  std::string name = request.output.empty()
                         ? derive_output_name(source.name(), mode, path_separators())
                         : request.output;
  std::string shown_name = request.shown_output.empty() ? name : request.shown_output;
  if (policy.standard_output && name == STANDARD_STREAM_NAME) {
    destination.name = name;
    if (mode_is_pack(mode) && stream_is_terminal(stdout)) {
      // Compressed bytes are no use on a screen, and some of them are the
      // terminal's own controls.
      report_run("standard output is a terminal: no container is written there");
      return Outcome::Failed;
    }
    // Standard output redirected into the input (">> x.1172", "1<> x.1172")
    // would write into the file being read.
    if (same_file(identity_of_stream(stdout), source.identity())) {
      report(source.name(), "standard output is the input file");
      return Outcome::Failed;
    }
    use_binary_mode(stdout);
    destination.to_standard_output = true;
    return Outcome::Converted;
  }
  // Plain data packed from its staging copy may go into its own name: the
  // file is replaced only by a whole result.
  const bool input_counts =
      !(policy.may_replace_staged_input && source.is_staged() && mode_is_pack(mode));
  for (bool first_name = true;; first_name = false) {
    Refusal refusal;
    if (try_destination(name, shown_name, first_name, source, input_counts, policy, outputs,
                        destination, refusal)) {
      return Outcome::Converted;
    }
    if (!refusal.askable || !policy.ask_output_name) {
      if (refusal.why == outputs.refusal()) {
        report(source.name(), "%s %s", shown(shown_name).c_str(), refusal.why.c_str());
      } else {
        report(shown_name, "%s", refusal.why.c_str());
      }
      return Outcome::Failed;
    }
    std::string next;
    // Time at a prompt is no work of ours: the progress clock stops.
    const Answer answer = [&] {
      const ProgressPause asking;
      return policy.ask_output_name(shown_name, refusal.why, next);
    }();
    if (answer != Answer::Given) {
      return answer == Answer::Skipped ? Outcome::Skipped : Outcome::Abandoned;
    }
    name = next;
    shown_name = next;
  }
}

// Before a whole result takes its name: a regular file standing there whose
// bytes differ from it is kept as NAME~ (replacing an older NAME~), and a
// line says so. False, with the reason told, when that copy cannot be made;
// the file at the name must then stay as it was.
bool keep_earlier_file(OutputFile& output, const std::string& name, RunOutputs& outputs) {
  if (!output.replaces_existing() ||
      compare_earlier_file(name, output.stream()) != EARLIER_DIFFERS) {
    return true;
  }
  const std::string backup = name + "~";
  begin_message();
  LeftBehind temporary;
  const bool kept = keep_backup(name, backup, &temporary);
  const int error_number = errno;
  tell_temporary_left_behind(temporary);
  errno = error_number;
  if (!kept) {
    report(name, "cannot keep the earlier file as %s: %s", shown(backup).c_str(),
           std::strerror(errno));
    return false;
  }
  outputs.add(backup);
  notice(name, "the earlier file is kept as %s", shown(backup).c_str());
  return true;
}

// Finishes what went to @p destination: the whole result takes its name
// (the earlier file kept first where the policy says so), a failure leaves
// the salvage or nothing; a file that stood at the name stays as it was
// unless a whole result replaces it, and a line says so. True when the
// whole result reached its name.
bool finish(Destination& destination, bool whole, bool keep_salvage, const ConversionPolicy& policy,
            RunOutputs& outputs) {
  if (destination.to_standard_output) {
    // What was sent is sent: only the status can say it is not all.
    if (whole && std::fflush(stdout) != 0) {
      report_errno(destination.name, "error writing output", errno);
      return false;
    }
    return whole;
  }
  OutputFile& output = destination.file;
  const std::string& name = destination.name;
  if (whole && policy.existing == ExistingOutput::KeptAsBackup &&
      !keep_earlier_file(output, destination.path, outputs)) {
    output.abandon(false);
    tell_temporary_left_behind(output.temporary_left_behind());
    return false;
  }
  tell_left_behind(output);
  if (whole && commit_and_tell(output, name)) {
    if (policy.remember_outputs) {
      outputs.add(destination.path);
    }
    return true;
  }
  const bool stood = output.replaces_existing();
  if (!output.abandon(keep_salvage) && keep_salvage) {
    report_errno(name, "error keeping what was decoded", errno);
  }
  tell_temporary_left_behind(output.temporary_left_behind());
  if (stood) {
    report(name, "left as it was");
  } else if (keep_salvage && policy.remember_salvage) {
    outputs.add(destination.path);
  }
  return false;
}

// ---- Coding ------------------------------------------------------------------

// What decoding a recognised input did.
struct Decoded {
  bool whole = false;               ///< all of the data was decoded and written
  std::uint64_t bytes_out = 0;      ///< bytes decoded
  bool decoded_any = false;         ///< some bytes were decoded, even if not all reached the output
  std::uint64_t stream_length = 0;  ///< a whole input: the bytes its stream took
  std::uint32_t crc32 = 0;          ///< of the bytes decoded, where the source asked for it
};

// Decodes @p source into @p destination (null to count only) and, unless
// @p quiet, says why it did not get all of the data.
Decoded decode(const PrefixedSource& source, std::FILE* destination, const std::string& input_name,
               const std::string& output_name, bool quiet) {
  PipeOutcome pipe;
  const CodecStatus status = decompress_stream(source, destination, &pipe);
  Decoded decoded;
  decoded.whole = unpacked_whole(status);
  decoded.bytes_out = pipe.bytes_out;
  // A write can fail only on bytes that were decoded.
  decoded.decoded_any = pipe.bytes_out != 0 || status == CodecStatus::WriteFailed;
  decoded.stream_length = pipe.stream_length;
  decoded.crc32 = pipe.crc32;
  if (!decoded.whole && !quiet) {
    report_unpacking(status, pipe, input_name, output_name);
  }
  return decoded;
}

// Packs the @p length bytes of @p source into @p destination for @p target,
// telling a failure in one line: reading the input (or its staging copy)
// under the input's name, anything else under the output's.
PackResult pack(const Source& source, std::uint64_t length, std::FILE* destination, Mode target,
                const std::string& output_name, PackChoice choice) {
  if (length_field_truncated(target, length)) {
    // Not a failure: the game may not need the field, and the data is whole.
    warn(output_name,
         "the data is 16 MiB or more; the header's length field keeps only its low 24 bits");
  }
  const PackResult result = pack_game_file(source.stream(), length, destination, target, choice);
  const char* reading =
      source.is_staged() ? "error reading the staged input" : "error reading input";
  switch (result.failure) {
    case PACK_FAILURE_NONE:
      break;
    case PACK_FAILURE_SOURCE:
      report_read_error(source.name(), reading, result.error_number);
      break;
    case PACK_FAILURE_DESTINATION:
      report_errno(output_name, "error writing output", result.error_number);
      break;
    case PACK_FAILURE_COMPRESSION: {
      std::string reason = codec_status_text(result.status, result.library_code);
      if (reason.empty()) {
        reason = "zlib status " + std::to_string(result.library_code);
      }
      report(output_name, "error compressing the data: %s", reason.c_str());
      break;
    }
    case PACK_FAILURE_MEMORY:
      report(source.name(), "not enough memory to pack it whole");
      break;
  }
  return result;
}

// Opens @p name ("-": standard input) into @p source; a failure is told.
bool open_named(const std::string& name, Source& source) {
  if (name == STANDARD_STREAM_NAME) {
    source.open_standard_input();
    return true;
  }
  if (!source.open(name, name)) {
    report_errno(name, "cannot open", errno);
    return false;
  }
  return true;
}

// The length the progress line measures the input against: asked of the
// system only where the line can be drawn.
std::int64_t progress_total(const Source& source) {
  return terminal_line_available() ? source.measured_length() : -1;
}

// A length field (a 1173's), which the game reads, against the data: the
// low bits of the decoded length, which is all that a field can hold. ""
// when they agree or the input's format has no length field.
std::string length_field_mismatch(const Recognised& recognised, std::uint64_t decoded) {
  const FormatDescription& format = describe(recognised.kind);
  if (format.length_field_bytes == 0) {
    return "";
  }
  const std::uint32_t field = length_field_of(format, recognised.game_header);
  const std::uint64_t field_mask = (std::uint64_t{1} << (8 * format.length_field_bytes)) - 1;
  if (field == static_cast<std::uint32_t>(decoded & field_mask)) {
    return "";
  }
  return "the length field says " + std::to_string(field) + ", the data is " +
         std::to_string(decoded) + " bytes";
}

// ---- What follows a container -------------------------------------------------

// More than this after a container is more than a check value or a
// sector's padding: what a game's loader would never read.
constexpr std::uint64_t MOST_QUIET_FOLLOWING = 4096;

// The bytes of the container of @p kind whose stream took @p stream_length:
// its game header and its stream.
std::uint64_t container_length(InputKind kind, std::uint64_t stream_length) {
  return describe(kind).game_header_length + stream_length;
}

// The bytes that follow the first @p taken of @p source, when they are more
// than padding or a check value: more than MOST_QUIET_FOLLOWING, and not one
// run of 0x00 or 0xFF. 0 for anything less, and for what is read as it comes
// (standard input, a pipe, a staging copy), which is never read past its
// container, as for a part of a file. A read that fails says nothing: the
// conversion itself is done.
std::uint64_t unexplained_following(const Source& source, std::uint64_t taken) {
  if (source.is_standard_input() || source.is_staged() || source.is_slice() ||
      source.stream() == nullptr) {
    return 0;
  }
  const FileIdentity identity = identity_of_stream(source.stream());
  if (!identity.regular || identity.measured_length < 0) {
    return 0;
  }
  const auto length = static_cast<std::uint64_t>(identity.measured_length);
  if (length <= taken || length - taken <= MOST_QUIET_FOLLOWING) {
    return 0;
  }
  const std::uint64_t following = length - taken;
  std::vector<unsigned char> buffer(64 * 1024);
  int run = -1;
  for (std::uint64_t offset = taken; offset < length;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
    const std::int64_t got = read_at(source.stream(), offset, buffer.data(), want);
    if (got <= 0) {
      return 0;
    }
    const auto end = buffer.begin() + got;
    if (run < 0) {
      run = buffer[0];
      if (run != 0x00 && run != 0xFF) {
        return following;
      }
    }
    if (std::find_if(buffer.begin(), end, [run](unsigned char c) { return c != run; }) != end) {
      return following;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  return 0;
}

// Tells that a container of @p taken bytes at the start of @p name is
// followed by @p following more (see unexplained_following).
void warn_followed(const std::string& name, InputKind kind, std::uint64_t taken,
                   std::uint64_t following) {
  warn(name, "%s (an image? tavrelo -s lists what it holds)",
       followed_by_more(kind, taken, following).c_str());
}

ConversionResult failed(Mode mode, Outcome outcome = Outcome::Failed) {
  ConversionResult result;
  result.mode = mode;
  result.outcome = outcome;
  return result;
}

}  // namespace

// ---- The run's outputs -------------------------------------------------------

bool RunOutputs::holds(const FileIdentity& identity) const {
  const std::lock_guard<std::mutex> held(lock_);
  for (const FileIdentity& earlier : written_) {
    if (same_file(earlier, identity)) {
      return true;
    }
  }
  return false;
}

void RunOutputs::add(const std::string& path) {
  const FileIdentity identity = identity_of_path(path);
  if (identity.known && identity.regular) {
    const std::lock_guard<std::mutex> held(lock_);
    written_.push_back(identity);
  }
}

// ---- One conversion ----------------------------------------------------------

ConversionResult convert_file(const std::string& name, const ConversionRequest& request,
                              const ConversionPolicy& policy, RunOutputs& outputs) {
  Source source;
  if (!open_named(name, source)) {
    return failed(request.mode);
  }
  return convert_source(source, request, policy, outputs);
}

ConversionResult convert_source(Source& source, const ConversionRequest& request,
                                const ConversionPolicy& policy, RunOutputs& outputs) {
  ProgressLine progress(source.name(), progress_total(source));
  Mode mode = request.mode;
  Recognised recognised;
  std::int64_t stored = 0;

  if (mode_is_pack(mode)) {
    // A file is packed straight from itself, for exactly the length it has
    // now; what cannot be measured (standard input, a pipe, a FIFO) is
    // staged first. Since the file is read while its container is written,
    // its output may never be the file itself under any name.
    if (!source.stage_unless_measured()) {
      return failed(mode);
    }
  } else {
    // What is read once, front to back, is read as it comes, as a filter
    // reads: a pipe is decoded while it flows. What must be measured first
    // is staged when it cannot be.
    if (mode_is_unpack(mode) && policy.measure_input && !source.stage_unless_measured()) {
      return failed(mode);
    }
    stored = policy.measure_input ? source.measured_length() : 0;
    if (!recognise(source, recognised)) {
      return failed(mode);
    }
    if (mode == Mode::MODE_UNSET && recognised.plain_for_dialogue()) {
      // The menu decides; the input is staged first, so that it is read
      // once and can stand for any output, its own name included.
      if (!source.stage(recognised.first, recognised.first_count, policy.staging_failure_text)) {
        return failed(mode);
      }
      const Answer answer = [&] {
        const ProgressPause asking;  // the menu's time is no work of ours
        return policy.choose_target ? policy.choose_target(mode) : Answer::None;
      }();
      if (answer != Answer::Given) {
        return failed(mode, answer == Answer::Skipped ? Outcome::Skipped : Outcome::Abandoned);
      }
      if (mode_is_unpack(mode)) {
        // Asked to unpack what is no container: read whole as a zlib stream.
        recognised.source = PrefixedSource{};
        recognised.source.stream = source.stream();
      }
    } else if (recognised.kind == KIND_PLAIN) {
      report(source.name(), "%s", NOT_ANY_FORMAT_TEXT);
      return failed(mode);
    } else {
      mode = Mode::MODE_UNPACK;
      if (!prepare_for_unpacking(source, recognised)) {
        return failed(mode);
      }
    }
  }

  Destination destination;
  const Outcome opened = open_destination(source, request, mode, policy, outputs, destination);
  if (opened != Outcome::Converted) {
    return failed(mode, opened);
  }
  ConversionResult result;
  result.mode = mode;
  result.output = destination.name;
  bool whole = false;
  bool keep_salvage = false;
  std::string mismatch;
  std::uint64_t taken = 0;
  std::uint64_t following = 0;
  if (mode_is_unpack(mode)) {
    recognised.source.crc_of_output = policy.crc_of_output;
    const Decoded decoded =
        decode(recognised.source, destination.stream(), source.name(), destination.name, false);
    whole = decoded.whole;
    // A salvage without a single decoded byte would only stand for a result.
    keep_salvage = policy.failed == FailedUnpacking::KeepsSalvage && decoded.decoded_any;
    if (whole) {
      mismatch = length_field_mismatch(recognised, decoded.bytes_out);
      taken = container_length(recognised.kind, decoded.stream_length);
      following = unexplained_following(source, taken);
    }
    result.input_length = stored < 0 ? 0 : static_cast<std::uint64_t>(stored);
    result.output_length = decoded.bytes_out;
    result.output_crc32 = decoded.crc32;
  } else {
    const auto length = static_cast<std::uint64_t>(source.measured_length());
    // The smallest packing reads the file, then packs it three times in
    // memory, each packer telling nothing until it returns.
    const ProgressWait packing(request.smallest ? "the smallest of three packers" : nullptr);
    const PackResult packed = pack(source, length, destination.stream(), mode, destination.name,
                                   request.smallest ? PACK_CHOICE_SMALLEST : PACK_CHOICE_LEVEL_9);
    result.packer = pack_method_name(packed.method);
    if (policy.packed) {
      source.close();
      policy.packed(packed.source_length, packed.compressed_length());
    }
    whole = packed.packed();
    result.input_length = packed.source_length;
    result.output_length = packed.written;
  }
  // The input goes before its output takes a name: a system that cannot
  // replace an open file would refuse it.
  source.close();
  const bool stood = !destination.to_standard_output && destination.file.replaces_existing();
  if (finish(destination, whole, keep_salvage, policy, outputs)) {
    result.outcome = Outcome::Converted;
    if (!mismatch.empty()) {
      // The data is written as it decoded; the game may read the field.
      warn(source.name(), "%s", mismatch.c_str());
    }
    if (following != 0) {
      // The file may be an image that only begins with a container.
      warn_followed(source.name(), recognised.kind, taken, following);
    }
  } else if (!whole && keep_salvage && !stood && !destination.to_standard_output) {
    result.salvaged = result.output_length;
  }
  return result;
}

// ---- A file of the tool's own -------------------------------------------------

bool write_whole_file(const std::string& path, const std::string& bytes) {
  bool given = false;
  return write_whole_file_in_pieces(path, [&](std::string& piece) {
    piece = given ? std::string() : bytes;
    const bool first = !given;
    given = true;
    return first;
  });
}

bool write_whole_file_in_pieces(const std::string& path,
                                const std::function<bool(std::string& piece)>& next) {
  OutputFile output;
  if (!output.open(path, FileIdentity{})) {
    errno = errno != 0 ? errno : EIO;
    return false;
  }
  std::string piece;
  bool written = true;
  while (written && next(piece)) {
    written = std::fwrite(piece.data(), 1, piece.size(), output.stream()) == piece.size();
    piece.clear();
  }
  if (!written || !output.commit()) {
    const int error_number = errno;
    output.abandon(false);
    errno = error_number;
    return false;
  }
  return true;
}

// ---- Looking without writing -------------------------------------------------

Inspection inspect_file(const std::string& name, bool measure) {
  Inspection inspection;
  Source source;
  if (!open_named(name, source)) {
    return inspection;
  }
  ProgressLine progress(name, progress_total(source));
  // A listing measures: standard input, and what cannot be measured, is
  // staged first. A test reads front to back, as it comes.
  if (measure && !source.stage_unless_measured()) {
    return inspection;
  }
  const std::int64_t stored = measure ? source.measured_length() : 0;
  Recognised recognised;
  if (!recognise(source, recognised)) {
    return inspection;
  }
  inspection.stored = static_cast<std::uint64_t>(stored < 0 ? 0 : stored);
  if (recognised.kind == KIND_PLAIN) {
    if (!measure) {
      report(name, "%s", NOT_ANY_FORMAT_TEXT);
      return inspection;
    }
    inspection.opened = true;
    return inspection;
  }
  if (!prepare_for_unpacking(source, recognised)) {
    return inspection;
  }
  inspection.opened = true;
  // In a listing, two bytes that merely pass the header check ("80", "Xf")
  // do not make a zlib stream: what does not decode is the plain data it is.
  const bool quiet = measure && recognised.guessed;
  const Decoded decoded = decode(recognised.source, nullptr, name, "", quiet);
  inspection.whole = decoded.whole;
  inspection.unpacked = decoded.bytes_out;
  if (!decoded.whole && quiet) {
    return inspection;  // plain
  }
  inspection.kind = recognised.kind;
  if (decoded.whole) {
    inspection.container_length = container_length(recognised.kind, decoded.stream_length);
    inspection.following = unexplained_following(source, inspection.container_length);
  }
  if (decoded.whole && describe(recognised.kind).length_field_bytes > 0) {
    inspection.length_field_known = true;
    inspection.length_field = length_field_of(describe(recognised.kind), recognised.game_header);
    const std::string mismatch = length_field_mismatch(recognised, decoded.bytes_out);
    if (!measure && !mismatch.empty()) {
      // A test answers whether the game gets its file: the field is part of it.
      report(name, "%s", mismatch.c_str());
      inspection.length_field_wrong = true;
    }
  }
  if (!measure && inspection.following != 0 && !inspection.length_field_wrong) {
    warn_followed(name, recognised.kind, inspection.container_length, inspection.following);
  }
  return inspection;
}

std::string followed_by_more(InputKind kind, std::uint64_t container_length,
                             std::uint64_t following) {
  char text[160];
  std::snprintf(text, sizeof text, "the %s's %" PRIu64 " bytes are followed by %" PRIu64 " more",
                describe(kind).noun, container_length, following);
  return text;
}
