#include "image/pending_index.h"

#include <cerrno>

#include "fs/files.h"
#include "fs/folders.h"
#include "image/file_checks.h"
#include "image/image_index.h"

namespace {

PendingSettlement failed(const std::string& path, int error_number, const std::string& why = "") {
  PendingSettlement settlement;
  settlement.outcome = PendingOutcome::Failed;
  settlement.path = path;
  settlement.error_number = error_number;
  settlement.why = why;
  return settlement;
}

// Removes the pending index at @p path as stale.
PendingSettlement dropped(const std::string& path) {
  if (!remove_file(path) && errno != ENOENT) {
    return failed(path, errno);
  }
  PendingSettlement settlement;
  settlement.outcome = PendingOutcome::Dropped;
  return settlement;
}

}  // namespace

PendingSettlement settle_pending_index(const std::string& folder, const std::string& parent) {
  const std::string path = folder + "/" + PENDING_INDEX_FILE_NAME;
  PathFacts at;
  if (!path_facts(path, at)) {
    return failed(path, errno);
  }
  if (at.kind == PathKind::Nothing) {
    return PendingSettlement{};
  }
  // Only a rebuild writes this name, always as a regular file: anything
  // else there (a link too) is not ours to judge or to remove.
  if (at.kind != PathKind::Regular) {
    return failed(path, 0, "not a regular file");
  }
  std::string text;
  ImageIndex pending;
  if (!read_small_file(path, text)) {
    return errno == EFBIG ? dropped(path) : failed(path, errno != 0 ? errno : EIO);
  }
  // One that cannot be read as an index, or names an image that an index
  // may not name, was not written whole by a rebuild: stale.
  bool clean = false;
  if (!parse_index(text, pending) || !index_fault(pending).empty() ||
      !is_plain_relative_name(pending.image_name)) {
    return dropped(path);
  }
  if (!passes_no_link(parent, pending.image_name, clean)) {
    return failed(parent + pending.image_name, errno);
  }
  const std::string image_path = parent + pending.image_name;
  PathFacts image_at;
  if (!clean || !path_facts(image_path, image_at) || image_at.target != PathKind::Regular) {
    return dropped(path);
  }
  const OwnedFile image = open_input_file(image_path);
  if (!image) {
    return failed(image_path, errno);
  }
  const FileIdentity identity = identity_of_stream(image.get());
  std::uint32_t crc = 0;
  if (!identity.regular || identity.measured_length < 0 ||
      static_cast<std::uint64_t>(identity.measured_length) != pending.image_size) {
    return dropped(path);
  }
  if (!crc_of(image.get(), pending.image_size, crc)) {
    return failed(image_path, errno != 0 ? errno : EIO);
  }
  if (crc != pending.image_crc32) {
    return dropped(path);
  }
  if (!replace_file(path, folder + "/" + INDEX_FILE_NAME)) {
    return failed(folder + "/" + INDEX_FILE_NAME, errno);
  }
  PendingSettlement settlement;
  settlement.outcome = PendingOutcome::Finished;
  return settlement;
}
