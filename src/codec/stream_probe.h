// Trial decodes: does a stream that starts here reach its end, where exactly
// does it end, and how much does it hold? The decoded bytes go nowhere; they
// are counted in a fixed workspace, so a trial costs no memory that grows
// with the stream, and a caller can try one candidate after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "codec/stream_pipes.h"

/// Where a trial's compressed bytes come from, a piece at a time.
class ProbeReader {
 public:
  virtual ~ProbeReader() = default;
  /// The next piece of the stream's bytes, in @p data (valid until the next
  /// call) and @p length; length 0 at the end of what there is.
  /// @return false when the bytes could not be read (errno set).
  virtual bool next(const unsigned char*& data, std::size_t& length) = 0;
};

/// A stream held whole in memory (borrowed), handed over in one piece.
class BufferReader : public ProbeReader {
 public:
  BufferReader(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}
  bool next(const unsigned char*& data, std::size_t& length) override {
    data = data_;
    length = length_;
    length_ = 0;
    return true;
  }

 private:
  const unsigned char* data_;  ///< the stream's first byte
  std::size_t length_;         ///< bytes not yet handed over
};

/// How a trial ended.
enum ProbeVerdict {
  PROBE_WHOLE,        ///< the stream ended: its final block, and for zlib a matching check value
  PROBE_BROKEN,       ///< invalid data, a wrong check value, or the bytes ended first
  PROBE_TOO_LONG,     ///< it decoded to more than the most the caller would take
  PROBE_READ_FAILED,  ///< the reader failed (error_number says why)
  PROBE_NO_MEMORY,    ///< the decoder could not be set up
  PROBE_OVER_BUDGET,  ///< it decoded more than its budget allows for the bytes it took
};

/// How much a trial may decode for the bytes it takes: more than
/// allowance + per_byte times them stops it. A decoder expands a match of
/// 258 bytes from a few bits, so a trial over crafted bytes can decode a
/// thousand times what it reads; a budget lets the caller judge such data
/// some other way.
struct ProbeBudget {
  std::uint64_t allowance = 0;
  std::uint64_t per_byte = 0;
};

/// A first block's type as its header gives it.
enum BlockType {
  BLOCK_STORED = 0,
  BLOCK_FIXED = 1,
  BLOCK_DYNAMIC = 2,
  BLOCK_INVALID = 3,
  BLOCK_NONE = -1,  ///< the stream had no byte of DEFLATE data
};

/// What a trial found.
struct ProbeResult {
  ProbeVerdict verdict = PROBE_BROKEN;
  /// PROBE_WHOLE: the stream's exact length in bytes from its first: through
  /// the byte that holds the final block's last bit, and for a zlib stream
  /// its two header bytes and its four-byte check value.
  std::uint64_t stream_length = 0;
  std::uint64_t decoded = 0;           ///< bytes decoded (PROBE_TOO_LONG: as far as it went)
  BlockType first_block = BLOCK_NONE;  ///< the type in the first DEFLATE byte's bits 1-2
  int error_number = 0;                ///< PROBE_READ_FAILED: errno of the read
  std::uint64_t taken = 0;             ///< bytes of input the decoder took, about, when it stopped
};

/// The type of the block whose header starts in @p first_deflate_byte.
constexpr BlockType block_type_of(unsigned char first_deflate_byte) {
  return static_cast<BlockType>((first_deflate_byte >> 1) & 3);
}

/// Most bytes a trial takes: no limit.
constexpr std::uint64_t NO_DECODED_LIMIT = std::numeric_limits<std::uint64_t>::max();

/// A decoder and its counting workspace, kept from one trial to the next.
class StreamProbe {
 public:
  StreamProbe() noexcept;
  ~StreamProbe();
  StreamProbe(const StreamProbe&) = delete;
  StreamProbe& operator=(const StreamProbe&) = delete;

  /// Decodes the stream that @p reader delivers, framed as @p framing, with
  /// the build's decoder, stopping at its end, at its first fault, at the
  /// end of the reader's bytes, or as soon as it has decoded more than
  /// @p most_decoded bytes. Reads nothing past the stream's end but what
  /// the last piece held.
  ProbeResult probe(StreamFraming framing, ProbeReader& reader,
                    std::uint64_t most_decoded = NO_DECODED_LIMIT);
  /// The same within @p budget (PROBE_OVER_BUDGET once past it).
  ProbeResult probe(StreamFraming framing, ProbeReader& reader, std::uint64_t most_decoded,
                    const ProbeBudget& budget);

  /// Decodes the @p length bytes at @p data, framed as @p framing, with the
  /// same decoder, and gives the length and zlib's CRC-32 of what they
  /// decode to in @p decoded and @p crc. True only when they hold one whole
  /// stream that ends at their last byte (a zlib stream with a matching
  /// check value); false too when memory ran out (@p no_memory set, when
  /// given).
  bool decoded_crc32(StreamFraming framing, const unsigned char* data, std::size_t length,
                     std::uint64_t& decoded, std::uint32_t& crc, bool* no_memory = nullptr);

 private:
  ProbeResult decode_trial(StreamFraming framing, ProbeReader& reader, std::uint64_t most_decoded,
                           const ProbeBudget& budget, std::uint32_t* crc = nullptr);

  struct Workspace;
  std::unique_ptr<Workspace> workspace_;
};
