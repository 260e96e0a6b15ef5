// The scan of an image: every container the rule takes, in order of offset,
// with the image read where it lies in bounded pieces, never whole, so that
// memory stays the same for an image of a few MiB or of many GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "image/container_rule.h"

/// The bytes of an image, read at any offset.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  /// Reads up to @p length bytes at @p offset into @p buffer; fewer only at
  /// the image's end. Returns the count, or -1 (errno set).
  virtual std::int64_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) = 0;
};

/// An image in a file that can be read at any offset (a regular file, a
/// block device, a staging copy), borrowed.
class FileImageReader : public ImageReader {
 public:
  explicit FileImageReader(std::FILE* file) : file_(file) {}
  std::int64_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) override;

 private:
  std::FILE* file_;
};

/// A FileImageReader that tells the calling thread's progress line how far
/// into the image the reads have gone.
class TrackedImageReader : public FileImageReader {
 public:
  using FileImageReader::FileImageReader;
  std::int64_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) override;

 private:
  std::uint64_t furthest_ = 0;  ///< the end of the furthest read so far
};

/// How a scan ended.
enum ScanStatus {
  SCAN_DONE,         ///< the whole image was scanned
  SCAN_READ_FAILED,  ///< a read failed (error_number), or the image ended early (0)
  SCAN_NO_MEMORY,    ///< no memory for the buffers or the decoder
  SCAN_STOPPED,      ///< the caller asked to stop
};

/// What a scan did.
struct ScanOutcome {
  ScanStatus status = SCAN_DONE;
  int error_number = 0;     ///< SCAN_READ_FAILED: errno, 0 for an image that ended early
  std::uint64_t found = 0;  ///< containers handed to the caller
  /// What the trials cost: bytes their walks read and their decodes
  /// produced, with a unit for each block start judged.
  std::uint64_t trial_work = 0;
};

/// Called for each container, as soon as it is found; false stops the scan.
using FoundCallback = std::function<bool(const FoundContainer&)>;

/// Scans the @p length bytes of @p image for containers by @p settings'
/// rule: strong candidates in order of offset, one that is taken skipping
/// its slot, one that fails passed over by a byte; weak ones (weak_evidence)
/// in the gaps between the strong containers. Rows are handed over in order
/// of offset, a weak one once the search for strong ones has passed it.
ScanOutcome scan_image(ImageReader& image, std::uint64_t length, const ScanSettings& settings,
                       const FoundCallback& found);
