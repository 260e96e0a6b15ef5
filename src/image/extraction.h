// Extraction: every container the rule finds in an image, unpacked into a
// folder of its own with an index of what each file was cut from. Each
// container is one conversion of its own (convert_source), told as any
// conversion is; the folder is made beside its name and takes it only when
// whole, so that the folder that stood there, or the new one, stands whole
// whatever happens. What fails here, outside the conversions, comes back as
// a value for the door to tell: this layer prints nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/conversion.h"
#include "image/container_rule.h"

/// What an extraction is asked to do.
struct ExtractionRequest {
  std::string image;   ///< the FILE, as given (a file or a block device)
  std::string folder;  ///< the folder to make, as given
  /// The image's name in the index (see index_name_of).
  std::string index_name;
  ScanSettings settings;
  /// A folder at the name that an earlier extraction made, none of whose
  /// files was changed since, is replaced (-f).
  bool replace = false;
  /// Called after each container is written, with its name in messages
  /// ("game.img@0x00000400") and the conversion's result (-v).
  std::function<void(const std::string& source_name, const ConversionResult& result)> converted;
};

/// What went wrong outside the conversions, told by the door.
enum class ExtractionFailure {
  None,
  ConversionFailed,  ///< a container's conversion failed, and told why
  CannotOpen,        ///< the image cannot be opened (error_number)
  NotAFile,          ///< a pipe, a folder, a device other than a block device
  ReadFailed,        ///< reading the image failed (error_number; 0: it ended early)
  NoMemory,
  FolderExists,     ///< something stands at the name, and replace is off
  NotExtraction,    ///< what stands at the name has no index of ours
  NoIndex,          ///< a folder stands at the name that holds no index at all
  Edited,           ///< path: the first file changed since it was extracted
  NotExtracted,     ///< path: a file in the folder that no extraction made
  NotRegular,       ///< path: the index or a listed file is no regular file
  CannotExamine,    ///< path cannot be looked at (error_number)
  CannotMake,       ///< the new folder cannot be made (path, error_number)
  IndexNotWritten,  ///< path (error_number)
  CannotPlace,      ///< the new folder cannot take its name (error_number)
};

/// What an extraction did.
struct ExtractionResult {
  ExtractionFailure failure = ExtractionFailure::None;
  std::string path;         ///< the file or folder the failure concerns, as messages name it
  int error_number = 0;     ///< the system's reason, where there is one
  std::uint64_t found = 0;  ///< containers written
  /// The folder it replaced could not be removed once set aside: its name
  /// (and why), for a notice; the new folder stands all the same.
  std::string left_behind;
  int left_behind_error = 0;
  /// The folder replaced (-f) held the pending index of a rebuild that was
  /// cut short after it placed the image: settled first, for a notice.
  bool finished_interrupted = false;

  bool done() const { return failure == ExtractionFailure::None; }
};

/// Extracts every container of the image @p request names into its folder.
ExtractionResult extract_image(const ExtractionRequest& request);
