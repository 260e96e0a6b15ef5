/*
 * Builds an extraction request from one FILE and the command line, runs it through extract_image
 * and tells how it went. The folder comes first, since the image's name in the index is worked out
 * from it, and a name that cannot serve ends the work before extract_image is called. Notices
 * about a finished rebuild or a folder left behind come before the failure check, so a failed
 * extraction tells them too.
 */
#include "cli/extract_file.h"

#include <cstring>

#include "cli/list_row.h"
#include "convert/messages.h"
#include "image/extraction.h"
#include "image/file_checks.h"  // trimmed
#include "image/image_index.h"

namespace {

// Tells why an extraction of @p name failed, where the conversion has not.
void report_extraction(const std::string& name, const ExtractionResult& result) {
  // The messages name this path rather than the FILE given, except when memory ran out.
  const std::string& path = result.path;
  // There is no default, so a compiler that warns of unhandled enumerators can point out a new
  // failure kind; without a case, extract_file would return false with no reason told here.
  switch (result.failure) {
    case ExtractionFailure::None:
    case ExtractionFailure::ConversionFailed:
      break;
    case ExtractionFailure::CannotOpen:
      report_errno(path, "cannot open", result.error_number);
      break;
    case ExtractionFailure::NotAFile:
      report(path, "not a file or a block device: nothing is extracted from it");
      break;
    case ExtractionFailure::ReadFailed:
      report_read_error(path, "error reading input", result.error_number);
      break;
    case ExtractionFailure::NoMemory:
      report(name, "out of memory");
      break;
    case ExtractionFailure::FolderExists:
      report(path, "already exists (-f replaces it)");
      break;
    case ExtractionFailure::NotExtraction:
      report(path, "not an extraction folder");
      break;
    case ExtractionFailure::NoIndex:
      report(path, "not an extraction folder (it holds no index.json)");
      break;
    case ExtractionFailure::Edited:
      report(path,
             "edited since it was extracted; not replaced (rebuild it first, or extract elsewhere "
             "with -o)");
      break;
    case ExtractionFailure::NotExtracted:
      report(path, "not made by the extraction; not replaced");
      break;
    case ExtractionFailure::NotRegular:
      report(path, "not a regular file; not replaced");
      break;
    case ExtractionFailure::CannotExamine:
      report_errno(path, "cannot be examined", result.error_number);
      break;
    case ExtractionFailure::CannotMake:
      report_errno(path, "cannot make a folder beside it", result.error_number);
      break;
    case ExtractionFailure::IndexNotWritten:
      report_errno(path, "error writing output", result.error_number);
      break;
    case ExtractionFailure::CannotPlace:
      report_errno(path, "error putting the folder in place", result.error_number);
      break;
  }
}

}  // namespace

bool extract_file(const CommandLine& line, const std::string& name) {
  ExtractionRequest request;
  request.image = name;
  // Without -o, "game.bin" gives "game.bin.extracted". files_touched_in_order builds the same name
  // to decide which FILEs wait for each other, so both must change together.
  request.folder = line.has_output ? line.output : name + ".extracted";
  // This fills index_name as well as testing it. check_combination already makes the same test for
  // a folder given with -o.
  if (!index_name_of(name, request.folder, request.index_name)) {
    // Only a name such as "..", beside which no folder can stand.
    report(name, "no folder can be named beside it for its containers");
    return false;
  }
  if (!is_valid_utf8(request.index_name)) {
    report(name, "the name is not valid UTF-8, which the index must hold");
    return false;
  }
  request.settings.min_packed = line.min_packed;
  request.replace = line.force;
  if (line.verbose) {
    request.converted = [](const std::string& source_name, const ConversionResult& result) {
      say_converted(source_name, result);
    };
  }
  const ExtractionResult result = extract_image(request);
  if (result.finished_interrupted) {
    notice(trimmed(request.folder),
           "an interrupted rebuild is finished: its index brought up to date");
  }
  if (!result.left_behind.empty()) {
    notice(result.left_behind, "the replaced folder is left behind: %s",
           std::strerror(result.left_behind_error));
  }
  if (!result.done()) {
    report_extraction(name, result);
    return false;
  }
  return true;
}
