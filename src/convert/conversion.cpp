#include "convert/conversion.h"

#include <cerrno>
#include <cstring>

#include "codec/status_text.h"
#include "convert/messages.h"

namespace {

// The reason a compression could not start, without a line end.
std::string compression_failure_reason(int status) {
  std::string reason = codec_status_text(status);
  if (reason.empty()) {
    return "zlib status " + std::to_string(status);
  }
  if (reason.back() == '\n') {
    reason.pop_back();
  }
  return reason;
}

// Warns of a staging file that @p output made and could not take the name
// of: the run goes on, and the user learns what to remove.
void tell_left_behind(const OutputFile& output) {
  const LeftBehind& left_behind = output.staging_left_behind();
  if (!left_behind.path.empty()) {
    notice(left_behind.path,
           (std::string("staging file left behind: ") + std::strerror(left_behind.error_number))
               .c_str());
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

}  // namespace

Unpacked unpack_stream(const PrefixedSource& source, std::FILE* destination,
                       const std::string& input_name, const std::string& output_name, bool quiet) {
  PipeOutcome pipe;
  const int status = decompress_stream(source, destination, &pipe);
  Unpacked unpacked;
  unpacked.whole = unpacked_whole(status);
  unpacked.bytes_out = pipe.bytes_out;
  // A write can fail only on bytes that were decoded.
  unpacked.decoded_any = pipe.bytes_out != 0 || pipe.failed_side == PIPE_SIDE_DESTINATION;
  if (!unpacked.whole && !quiet) {
    report_unpacking(status, pipe, input_name, output_name);
  }
  return unpacked;
}

bool finish_unpacking(OutputFile& output, bool whole, const std::string& output_name,
                      PartialOutput partial) {
  tell_left_behind(output);
  if (whole && commit_and_tell(output, output_name)) {
    return true;
  }
  const bool kept_existing = output.replaces_existing();
  if (!output.abandon(partial == PARTIAL_KEPT)) {
    report_errno(output_name, "error keeping what was decoded", errno);
  }
  if (kept_existing) {
    report(output_name, "left as it was\n");
  }
  return false;
}

PackResult pack_stream(const PackSource& source, std::FILE* destination, Mode target,
                       const std::string& output_name, PackChoice choice) {
  if (length_field_truncated(target, source.length)) {
    // Not a failure: the game may not need the field, and the data is whole.
    warn(output_name,
         "the data is 16 MiB or more; the header's length field keeps only its low 24 bits");
  }
  const PackResult result =
      pack_game_file(source.stream, source.length, destination, target, choice);
  switch (result.failure) {
    case PACK_FAILURE_NONE:
      break;
    case PACK_FAILURE_SOURCE: {
      const char* what = source.staged ? "error reading the staged input" : "error reading input";
      if (result.error_number == 0) {
        begin_message();
        std::fprintf(stderr, "%s%s: %s: the file ended early\n", MESSAGE_PREFIX,
                     source.name.c_str(), what);
      } else {
        report_errno(source.name, what, result.error_number);
      }
      break;
    }
    case PACK_FAILURE_DESTINATION:
      report_errno(output_name, "error writing output", result.error_number);
      break;
    case PACK_FAILURE_COMPRESSION:
      begin_message();
      std::fprintf(stderr, "%s%s: error compressing the data: %s\n", MESSAGE_PREFIX,
                   output_name.c_str(), compression_failure_reason(result.status).c_str());
      break;
    case PACK_FAILURE_MEMORY:
      report(source.name, "not enough memory to pack it whole\n");
      break;
  }
  return result;
}

bool finish_packing(OutputFile& output, bool packed, const std::string& output_name) {
  tell_left_behind(output);
  if (packed && commit_and_tell(output, output_name)) {
    return true;
  }
  const bool kept_existing = output.replaces_existing();
  output.abandon(false);
  if (kept_existing) {
    report(output_name, "left as it was\n");
  }
  return false;
}
