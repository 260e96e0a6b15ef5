#include "convert/image_packing.h"

#include <zlib.h>

#include <cerrno>

#include "codec/stream_probe.h"
#include "output/output_file.h"

namespace {

/// zlib counts a buffer's length in 32 bits: longer data goes in parts.
constexpr std::uint64_t CRC_PART = std::uint64_t{1} << 30;

}  // namespace

std::uint32_t crc32_of(std::uint32_t crc, const unsigned char* data, std::uint64_t length) {
  uLong value = crc;
  while (length > 0) {
    const std::uint64_t part = length < CRC_PART ? length : CRC_PART;
    value = crc32(value, data, static_cast<uInt>(part));
    data += part;
    length -= part;
  }
  return static_cast<std::uint32_t>(value);
}

bool decoded_crc32(const unsigned char* bytes, std::size_t length, InputKind format,
                   std::uint64_t& decoded, std::uint32_t& crc) {
  const FormatDescription& description = describe(format);
  const std::size_t header = description.game_header_length;
  decoded = 0;
  crc = 0;
  if (length <= header) {
    return false;
  }
  // The decoder that the scan's trials and the conversion use.
  StreamProbe probe;
  return probe.decoded_crc32(description.framing, bytes + header, length - header, decoded, crc);
}

ReplacingOutput::ReplacingOutput() = default;
ReplacingOutput::~ReplacingOutput() = default;

bool ReplacingOutput::open(const std::string& path) {
  file_.reset(new OutputFile);
  // The image may be the output's own file: it is only ever replaced by a
  // rename, never written in place.
  return file_->open(path, FileIdentity{});
}

const std::string& ReplacingOutput::refusal() const {
  static const std::string none;
  return file_ ? file_->refusal() : none;
}

std::FILE* ReplacingOutput::stream() const {
  return file_ ? file_->stream() : nullptr;
}

bool ReplacingOutput::commit() {
  if (!file_ || !file_->commit()) {
    const int error_number = errno != 0 ? errno : EIO;
    abandon();
    errno = error_number;
    return false;
  }
  return true;
}

void ReplacingOutput::abandon() {
  if (file_) {
    file_->abandon(false);
  }
}
