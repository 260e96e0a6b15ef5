// Any bytes as an image (the first byte sets --min-packed): the scan must
// end, every row it gives must lie inside the image, after the row before
// it and apart from it, carry the signature of its format, and decode whole
// from its slot alone to exactly its unpacked length with the build's
// decoder, a 1173 row to its length field.
#include <cstdint>
#include <cstring>

#include "codec/stream_probe.h"
#include "format/formats.h"
#include "fuzz_support.h"
#include "image/image_scan.h"

namespace {

class MemoryImage : public ImageReader {
 public:
  MemoryImage(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::int64_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) override {
    const std::size_t got =
        offset >= size_ ? 0 : (size_ - offset < length ? size_ - offset : length);
    if (got != 0) {
      std::memcpy(buffer, data_ + offset, got);
    }
    return static_cast<std::int64_t>(got);
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
};

void check_row(const unsigned char* image, std::size_t size, const FoundContainer& row,
               StreamProbe& probe) {
  require(row.slot > 0 && row.offset < size && row.slot <= size - row.offset,
          "a row lies inside the image");
  const unsigned char* at = image + row.offset;
  std::size_t header = 0;
  StreamFraming framing = FRAMING_RAW_DEFLATE;
  switch (row.kind) {
    case KIND_1172:
      require(at[0] == GAME_HEADER_BYTE && at[1] == MARK_1172, "a 1172 row has its signature");
      header = HEADER_LENGTH_1172;
      break;
    case KIND_1173:
      require(at[0] == GAME_HEADER_BYTE && at[1] == MARK_1173, "a 1173 row has its signature");
      require(length_field_1173(at) == row.unpacked, "a 1173 row decodes to its length field");
      header = HEADER_LENGTH_1173;
      break;
    case KIND_ZLIB:
      require(at[0] == ZLIB_CMF && at[1] == ZLIB_FLG, "a zlib row has its signature");
      framing = FRAMING_ZLIB;
      break;
    case KIND_PLAIN:
      require(false, "a row has a container's format");
  }
  require(row.slot > header, "a slot holds more than its header");
  BufferReader slot(at + header, static_cast<std::size_t>(row.slot) - header);
  const ProbeResult decoded = probe.probe(framing, slot);
  require(decoded.verdict == PROBE_WHOLE, "a row decodes whole from its slot alone");
  require(decoded.stream_length == row.slot - header, "a row's stream ends at its slot's end");
  require(decoded.decoded == row.unpacked && row.unpacked >= 1,
          "a row decodes to its unpacked length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  ScanSettings settings;
  settings.min_packed = data[0] == 0 ? DEFAULT_MIN_PACKED : data[0];
  const unsigned char* image = data + 1;
  const std::size_t length = size - 1;
  MemoryImage reader(image, length);
  StreamProbe probe;
  std::uint64_t next_free = 0;
  const ScanOutcome outcome = scan_image(reader, length, settings, [&](const FoundContainer& row) {
    require(row.offset >= next_free, "rows come in order of offset and never overlap");
    check_row(image, length, row, probe);
    next_free = row.offset + row.slot;
    return true;
  });
  require(outcome.status == SCAN_DONE, "a scan of memory ends whole");
  return 0;
}
