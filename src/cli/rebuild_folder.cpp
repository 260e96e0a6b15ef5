/*
 * Runs one rebuild of an extraction folder and turns its outcome into messages. The options become
 * a RebuildRequest, rebuild_image does the work, and the RebuildResult it returns is the only
 * source for everything told afterwards. Notes and warnings come first, then the rows of the
 * verbose listing, then the failure if there is one. The two report helpers only choose the words:
 * one for the run as a whole, which hands over to the other for each container that failed.
 */
#include "cli/rebuild_folder.h"

#include <cinttypes>
#include <cstring>

#include "convert/messages.h"
#include "convert/progress.h"
#include "format/formats.h"
#include "format/offset_text.h"
#include "image/file_checks.h"  // trimmed
#include "image/rebuild.h"

namespace {

// Tells why one container could not be put back, under that container's own path. The switch has
// no default, so a compiler that checks enum switches can point out a problem added later without
// a message. Which numeric fields of the failure are read depends on the problem.
void report_container(const ContainerFailure& failed) {
  switch (failed.problem) {
    case ContainerProblem::SymbolicLink:
      report(failed.path, "a symbolic link, which is not followed: not read");
      break;
    case ContainerProblem::NotAFile:
      report(failed.path, "not a regular file: not read");
      break;
    case ContainerProblem::CannotRead:
      report_errno(failed.path, "error reading input", failed.error_number);
      break;
    case ContainerProblem::NoMemory:
      report(failed.path, "out of memory");
      break;
    case ContainerProblem::Empty:
      report(failed.path, "an empty file cannot be a container here");
      break;
    case ContainerProblem::TooLongForLengthField: {
      const FormatDescription& format = describe(failed.kind);
      // The first length too large for the field, in MiB: a field of n bytes counts up to 2^(8n) -
      // 1. Three bytes give 2^24 >> 20 = 16, four give 4096. The 64-bit one keeps the shift by 32
      // defined.
      const std::uint64_t mebibytes = (std::uint64_t{1} << (8 * format.length_field_bytes)) >> 20;
      report(failed.path, "%" PRIu64 " MiB or more does not fit a %s length field", mebibytes,
             format.name);
      break;
    }
    case ContainerProblem::DoesNotFit:
      // The subtraction is unsigned, so this problem must only be set when needed is greater than
      // slot: 1050 bytes for a slot of 1000 are told as 50 over.
      report(failed.path,
             "needs %" PRIu64 " bytes, its slot at %s holds %" PRIu64 " (%" PRIu64
             " bytes over, after every packer)",
             failed.needed, offset_text(failed.offset).c_str(), failed.slot,
             failed.needed - failed.slot);
      break;
    case ContainerProblem::UnderMinPacked:
      report(failed.path,
             "its DEFLATE data is %" PRIu64 " bytes, under the %" PRIu64
             " the scan needs (min_packed), and its slot at %s holds %" PRIu64,
             failed.deflate, failed.min_packed, offset_text(failed.offset).c_str(), failed.slot);
      break;
    case ContainerProblem::NotTaken:
      report(failed.path, "the scan would take none of its packings in its slot at %s",
             offset_text(failed.offset).c_str());
      break;
  }
}

// Tells the failure of the whole run, and nothing for None, so the caller need not test first.
// What why holds changes with the failure: a link's target, an image's name, a reason or a
// complete message.
void report_rebuild(const RebuildResult& result) {
  const std::string& path = result.path;
  switch (result.failure) {
    case RebuildFailure::None:
      break;
    case RebuildFailure::OutputInFolder:
      report(path, "lies in the extraction folder: the image goes elsewhere (-o OUT beside it)");
      break;
    case RebuildFailure::NoIndex:
      report(path, "not an extraction folder (it holds no index.json)");
      break;
    case RebuildFailure::ImageMissing:
      report(path, "names the image %s beside the folder, which is not there", result.why.c_str());
      break;
    case RebuildFailure::IndexUnreadable:
      report_errno(path, "cannot open", result.error_number);
      break;
    case RebuildFailure::NotAnIndex:
      report(path, "not an index of an extraction: %s", result.why.c_str());
      break;
    case RebuildFailure::NotPlainName:
      report(path, "the image's name is not a plain relative path");
      break;
    case RebuildFailure::CannotExamine:
      report_errno(path, "cannot be examined", result.error_number);
      break;
    case RebuildFailure::CannotOpen:
      report_errno(path, "cannot open", result.error_number);
      break;
    case RebuildFailure::ImageIsLink:
      report(path,
             "a symbolic link to %s; -f would replace the link, not the image: use -o OUT, or "
             "extract from %s",
             result.why.c_str(), result.why.c_str());
      break;
    case RebuildFailure::NotAFile:
      report(path, "not a regular file: no image is rebuilt there");
      break;
    case RebuildFailure::Changed:
      report(path, "changed since it was extracted");
      break;
    case RebuildFailure::EarlierRule:
      report(path,
             "made under an earlier rule, the image now scans otherwise; extract it again (-x -o "
             "elsewhere)");
      break;
    case RebuildFailure::NotThisImage:
      report(path, "%s: not an index of this image", result.why.c_str());
      break;
    case RebuildFailure::ReadFailed:
      report_read_error(path, "error reading input", result.error_number);
      break;
    case RebuildFailure::NoMemory:
      report(path, "out of memory");
      break;
    case RebuildFailure::OutputExists:
      report(path, "already exists (-f replaces it)");
      break;
    case RebuildFailure::OutputRefused:
      // The finished message goes in as an argument, not as the format, so a percent sign in it is
      // printed as it stands.
      report(path, "%s", result.why.c_str());
      break;
    case RebuildFailure::ContainersFailed:
      // One line for each failed container, so a single run shows all the failures collected; the
      // result's own path is not told here.
      for (const ContainerFailure& failed : result.failures) {
        report_container(failed);
      }
      break;
    case RebuildFailure::WriteFailed:
      report_errno(path, "error writing output", result.error_number);
      break;
    case RebuildFailure::NotAsIndexed:
      report(path, "the rebuilt image does not scan as its index: %s", result.why.c_str());
      break;
    case RebuildFailure::IndexNotUpdated:
      // The system's reason stands in the middle of this message, so it is fetched with strerror
      // here.
      report(path, "error writing output: %s; the image was rebuilt, its index is as it was",
             std::strerror(result.error_number));
      break;
  }
}

}  // namespace

// True only when the result is done. An image that was placed while its index could not be updated
// still counts as a failure, though its rows are listed.
bool rebuild_folder(const CommandLine& line, const std::string& name) {
  RebuildRequest request;
  request.folder = name;
  request.output = line.has_output ? line.output : std::string();
  request.force = line.force;
  // The lambda bounds the life of the progress line: it is destroyed on return, before any message
  // below is written.
  const RebuildResult result = [&] {
    // One line for all of it: the checks, the packing and the copy.
    const ProgressLine progress(request.folder, -1);
    return rebuild_image(request);
  }();
  // These notes do not depend on success; they are told even when the rebuild then failed.
  if (result.finished_interrupted) {
    notice(trimmed(name), "an interrupted rebuild is finished: its index brought up to date");
  }
  for (const std::string& missing : result.notes.missing) {
    notice(missing, "missing; its slot keeps the container as extracted");
  }
  for (const std::string& unlisted : result.notes.unlisted) {
    warn(unlisted, "not in the index; left out");
  }
  // The image is in place in both cases, so the rows and the hard link notice hold for a run whose
  // index update failed too.
  const bool placed = result.done() || result.failure == RebuildFailure::IndexNotUpdated;
  if (placed && line.verbose) {
    for (const RebuiltContainer& container : result.rebuilt) {
      // The temporary strings behind the c_str() pointers live until the whole call ends. The
      // PRIu64 arguments must stay 64 bits wide, as the format expects.
      tell("%s -> %s@%s: %" PRIu64 " -> %" PRIu64 " (%" PRIu64 "%%), slot %" PRIu64 ", %s",
           shown(container.path).c_str(), shown(result.output).c_str(),
           offset_text(container.offset).c_str(), container.unpacked, container.packed,
           pack_percentage(container.packed, container.unpacked), container.slot, container.packer);
    }
  }
  if (placed && result.had_other_links) {
    notice(result.output, "had other hard links; they keep the earlier image");
  }
  report_rebuild(result);
  return result.done();
}
