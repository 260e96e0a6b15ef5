// Rebuilding an image from its extraction folder: each file edited since
// the extraction packed again into its container's slot, at the same
// offset, and every other byte as it was. The new image is written beside
// its name, scanned whole to check that it holds exactly the containers of
// the index, and only then moved over the name. What fails comes back as a
// value for the door to tell: this layer prints nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.h"  // InputKind

/// What a rebuild is asked to do.
struct RebuildRequest {
  std::string folder;  ///< the folder -x made, as given
  std::string output;  ///< -o OUT; empty: the image itself
  bool force = false;  ///< -f: an existing output (the image) may be replaced
};

/// What went wrong with the rebuild as a whole.
enum class RebuildFailure {
  None,
  NoIndex,           ///< path: the folder holds no index
  IndexUnreadable,   ///< path: the index cannot be read (error_number)
  NotAnIndex,        ///< path: the index is none (why)
  NotPlainName,      ///< path: the index's image name may lead outside the folder's parent
  CannotExamine,     ///< path cannot be looked at (error_number)
  ImageMissing,      ///< path: the index; why: the image it names, which is not there
  CannotOpen,        ///< path: the image cannot be opened (error_number)
  NotAFile,          ///< path: the image or the output is not a regular file
  ImageIsLink,       ///< path: the image's name, a symbolic link to why, which -f would replace
  Changed,           ///< path: the image's name in the index; size or CRC-32 differ
  NotThisImage,      ///< path: the index; a container it lists is not in the image (why)
  EarlierRule,       ///< path: the index, made under an earlier rule than the image now scans by
  ReadFailed,        ///< path (error_number; 0: it ended early)
  NoMemory,          ///< path
  OutputExists,      ///< path: the output stands there, and no -f
  OutputInFolder,    ///< path: -o names the folder's index or another file in it
  OutputRefused,     ///< path: the output cannot be written (why)
  ContainersFailed,  ///< containers failed, each in problems
  WriteFailed,       ///< path: writing or placing the output failed (error_number)
  NotAsIndexed,      ///< path: the new image does not scan as its index (why)
  IndexNotUpdated,   ///< path: the image was replaced, its index not (error_number)
};

/// Why a container's file cannot go back.
enum class ContainerProblem {
  SymbolicLink,  ///< a link in the folder, which could lead anywhere
  NotAFile,      ///< a folder or a device at the file's name
  CannotRead,    ///< error_number
  NoMemory,
  Empty,                  ///< an empty file: the scan takes no container that decodes to nothing
  TooLongForLengthField,  ///< more than its format's length field holds (a 1173: 16 MiB or more)
  DoesNotFit,             ///< needs more than the slot holds (needed, slot)
  /// A 1172 packing whose first block is fixed or stored would fit, but its
  /// DEFLATE data (deflate) is under the index's min_packed, and the slot
  /// cannot hold it with the empty stored blocks ahead that would make it
  /// one the scan takes (deflate, min_packed, slot).
  UnderMinPacked,
  /// A packing fitted the slot, and the scan's rule would not take it
  /// there; none too large was taken either.
  NotTaken,
};

/// A container that failed.
struct ContainerFailure {
  std::string path;  ///< its file, as messages name it
  ContainerProblem problem = ContainerProblem::CannotRead;
  int error_number = 0;
  std::uint64_t offset = 0;
  InputKind kind = KIND_PLAIN;  ///< the container's format
  std::uint64_t needed = 0;     ///< DoesNotFit: the least size a packing the scan takes would have
  std::uint64_t slot = 0;
  std::uint64_t deflate = 0;     ///< UnderMinPacked: the DEFLATE data's length
  std::uint64_t min_packed = 0;  ///< UnderMinPacked: the index's
};

/// A container packed again and placed.
struct RebuiltContainer {
  std::string path;  ///< its file, as messages name it
  std::uint64_t offset = 0;
  std::uint64_t unpacked = 0;  ///< the file's length
  std::uint64_t packed = 0;    ///< the container's length
  std::uint64_t slot = 0;
  const char* packer = "";  ///< the packer that made it, as -v names it ("level 9")
};

/// What the folder held besides what the rebuild took: for notices.
struct FolderNotes {
  std::vector<std::string> missing;   ///< listed files not in the folder, kept as extracted
  std::vector<std::string> unlisted;  ///< files in the folder that the index does not list
};

/// What a rebuild did.
struct RebuildResult {
  RebuildFailure failure = RebuildFailure::None;
  std::string path;
  std::string why;
  int error_number = 0;
  std::vector<ContainerFailure> failures;  ///< ContainersFailed: each, in order of offset
  std::string output;                      ///< the output as messages name it
  std::vector<RebuiltContainer> rebuilt;   ///< the changed containers, in order of offset
  /// A rebuild interrupted between placing its image and its index was
  /// finished first: the folder's index now describes the image.
  bool finished_interrupted = false;
  FolderNotes notes;  ///< as far as the rebuild read the folder
  /// The file the output replaced had other hard links, which keep the
  /// earlier image (the dialogue's backup NAME~ not counted).
  bool had_other_links = false;

  bool done() const { return failure == RebuildFailure::None; }
};

/// Rebuilds the image that @p request's folder was extracted from.
RebuildResult rebuild_image(const RebuildRequest& request);
