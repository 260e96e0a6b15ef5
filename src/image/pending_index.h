// The index that a rebuild over the image writes in full beside the
// folder's index before it places the image, and moves over it once the
// image stands. An interruption between the two leaves it behind; the next
// run that uses the folder settles it first, so that the folder always
// describes the image that stands: this layer prints nothing.
#pragma once

#include <string>

/// What became of a pending index.
enum class PendingOutcome {
  None,      ///< there was none
  Finished,  ///< it describes the image as it stands, and is now the index
  Dropped,   ///< it does not (the image was never replaced): removed as stale
  Failed,    ///< it could not be settled (path, error_number or why)
};

/// How a pending index was settled.
struct PendingSettlement {
  PendingOutcome outcome = PendingOutcome::None;
  std::string path;      ///< Failed: the file it concerns
  int error_number = 0;  ///< Failed: the system's reason, 0 when why says it
  std::string why;       ///< Failed without a system's reason
};

/// Settles the pending index of the extraction folder @p folder (as given,
/// without its trailing separators), whose image lies under @p parent (the
/// folder's parent, with its separator, or ""): it becomes the index when
/// the image has the size and CRC-32 it gives, and is removed otherwise.
PendingSettlement settle_pending_index(const std::string& folder, const std::string& parent);
