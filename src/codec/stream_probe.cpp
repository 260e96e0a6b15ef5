#include "codec/stream_probe.h"

#include <zlib.h>

#include <cerrno>
#include <new>

#include "codec/inflater.h"
#include "format/formats.h"

namespace {

// Room for each decoder call's output, which is counted and dropped: large
// enough that a long stream takes few calls, small beside any image.
constexpr std::size_t COUNTING_ROOM = 256 * 1024;

// Whether @p decoded bytes lie beyond @p budget for @p taken bytes of input.
bool over_budget(const ProbeBudget& budget, std::uint64_t decoded, std::uint64_t taken) {
  if (decoded <= budget.allowance) {
    return false;
  }
  const std::uint64_t beyond = decoded - budget.allowance;
  return budget.per_byte == 0 || beyond / budget.per_byte > taken;
}

}  // namespace

struct StreamProbe::Workspace {
  Inflater inflater;
  unsigned char output[COUNTING_ROOM];
};

StreamProbe::StreamProbe() noexcept = default;
StreamProbe::~StreamProbe() = default;

ProbeResult StreamProbe::probe(StreamFraming framing, ProbeReader& reader,
                               std::uint64_t most_decoded) {
  return probe(framing, reader, most_decoded, ProbeBudget{NO_DECODED_LIMIT, 0});
}

ProbeResult StreamProbe::probe(StreamFraming framing, ProbeReader& reader,
                               std::uint64_t most_decoded, const ProbeBudget& budget) {
  ProbeResult result = decode_trial(framing, reader, most_decoded, budget);
  if (workspace_ && result.verdict != PROBE_NO_MEMORY) {
    result.taken = workspace_->inflater.stream_length();
  }
  return result;
}

bool StreamProbe::decoded_crc32(StreamFraming framing, const unsigned char* data,
                                std::size_t length, std::uint64_t& decoded, std::uint32_t& crc,
                                bool* no_memory) {
  BufferReader reader(data, length);
  std::uint32_t value = 0;
  const ProbeResult result =
      decode_trial(framing, reader, NO_DECODED_LIMIT, ProbeBudget{NO_DECODED_LIMIT, 0}, &value);
  if (no_memory != nullptr) {
    *no_memory = result.verdict == PROBE_NO_MEMORY;
  }
  decoded = result.decoded;
  crc = value;
  return result.verdict == PROBE_WHOLE && result.stream_length == length;
}

ProbeResult StreamProbe::decode_trial(StreamFraming framing, ProbeReader& reader,
                                      std::uint64_t most_decoded, const ProbeBudget& budget,
                                      std::uint32_t* crc) {
  ProbeResult result;
  if (!workspace_) {
    workspace_.reset(new (std::nothrow) Workspace);
    if (!workspace_) {
      result.verdict = PROBE_NO_MEMORY;
      return result;
    }
  }
  Inflater& inflater = workspace_->inflater;
  if (inflater.begin(framing) != Z_OK) {
    result.verdict = PROBE_NO_MEMORY;
    return result;
  }
  // The first DEFLATE byte follows a zlib stream's two header bytes.
  std::uint64_t seen = 0;
  const std::uint64_t first_deflate = framing == FRAMING_ZLIB ? ZLIB_HEADER_LENGTH : 0;
  for (;;) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (!reader.next(data, length)) {
      result.verdict = PROBE_READ_FAILED;
      result.error_number = errno;
      return result;
    }
    if (length == 0) {
      result.verdict = PROBE_BROKEN;  // the bytes ended inside the stream
      return result;
    }
    if (result.first_block == BLOCK_NONE && first_deflate < seen + length) {
      result.first_block = block_type_of(data[first_deflate - seen]);
    }
    seen += length;
    InflateWindow window;
    window.next_in = data;
    window.avail_in = length;
    int status = Z_OK;
    // As in the pipes, the room left drives the loop: a call that leaves
    // room has taken all of its input, unless the stream ended or failed.
    do {
      window.next_out = workspace_->output;
      window.avail_out = COUNTING_ROOM;
      status = inflater.decode(window);
      if (window.avail_out > COUNTING_ROOM) {
        status = Z_DATA_ERROR;  // a decoder that claims more room than it had
        break;
      }
      const std::size_t produced = COUNTING_ROOM - window.avail_out;
      if (crc != nullptr) {
        // The room is far below 4 GiB: one call of zlib's counts it.
        *crc = static_cast<std::uint32_t>(
            crc32(*crc, workspace_->output, static_cast<uInt>(produced)));
      }
      result.decoded += produced;
      if (result.decoded > most_decoded) {
        result.verdict = PROBE_TOO_LONG;
        return result;
      }
      if (over_budget(budget, result.decoded, inflater.stream_length())) {
        result.verdict = PROBE_OVER_BUDGET;
        return result;
      }
    } while (status == Z_OK && window.avail_out == 0);
    if (status == Z_STREAM_END) {
      result.verdict = PROBE_WHOLE;
      result.stream_length = inflater.stream_length();
      return result;
    }
    if (status == Z_MEM_ERROR) {
      result.verdict = PROBE_NO_MEMORY;
      return result;
    }
    if (status != Z_OK || window.avail_in != 0) {
      result.verdict = PROBE_BROKEN;
      return result;
    }
  }
}
