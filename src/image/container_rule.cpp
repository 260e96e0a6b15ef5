#include "image/container_rule.h"

namespace {

// A dynamic block's header gives 257 + HLIT literal/length codes and
// 1 + HDIST distance codes; DEFLATE has 286 and 30, and every decoder
// refuses more.
constexpr unsigned MOST_HLIT = 286 - 257;
constexpr unsigned MOST_HDIST = 30 - 1;
// A stored block's header after its three bits: LEN and its complement.
constexpr std::size_t STORED_HEADER_LENGTH = 5;

// The header bits of the first block at @p deflate (@p available bytes of
// it, @p left to the image's end) allow a stream, whatever the format.
bool first_block_possible(const unsigned char* deflate, std::size_t available, std::uint64_t left,
                          BlockType type) {
  switch (type) {
    case BLOCK_DYNAMIC:
      return available >= 2 && (deflate[0] >> 3) <= MOST_HLIT && (deflate[1] & 0x1F) <= MOST_HDIST;
    case BLOCK_STORED: {
      if (available < STORED_HEADER_LENGTH) {
        return false;
      }
      const unsigned length = deflate[1] | static_cast<unsigned>(deflate[2]) << 8;
      const unsigned complement = deflate[3] | static_cast<unsigned>(deflate[4]) << 8;
      return (length ^ complement) == 0xFFFF && STORED_HEADER_LENGTH + length <= left;
    }
    case BLOCK_FIXED:
      return true;
    case BLOCK_INVALID:
    case BLOCK_NONE:
      break;
  }
  return false;
}

}  // namespace

bool header_check(const unsigned char* at, std::size_t available, std::uint64_t left,
                  const ScanSettings& settings, Candidate& candidate) {
  if (available < SIGNATURE_LENGTH) {
    return false;
  }
  candidate = Candidate{};
  candidate.kind = classify_input(at, available);
  if (candidate.kind == KIND_PLAIN) {
    return false;
  }
  const FormatDescription& format = describe(candidate.kind);
  candidate.framing = format.framing;
  candidate.trial_start = format.game_header_length;
  candidate.deflate_start = format.deflate_start();
  if (available <= candidate.deflate_start) {
    return false;  // not one DEFLATE byte
  }
  const unsigned char* deflate = at + candidate.deflate_start;
  const std::size_t deflate_available = available - candidate.deflate_start;
  const std::uint64_t deflate_left = left - candidate.deflate_start;
  candidate.first_block = block_type_of(deflate[0]);
  if (!first_block_possible(deflate, deflate_available, deflate_left, candidate.first_block)) {
    return false;
  }
  switch (format.evidence) {
    case EVIDENCE_FIRST_BLOCK:
      if (candidate.first_block != BLOCK_DYNAMIC) {
        // An encoder pads a stored block's header with zero bits.
        const bool padded = candidate.first_block != BLOCK_STORED || deflate[0] <= 0x01;
        return padded && deflate_left >= settings.min_packed;
      }
      return true;
    case EVIDENCE_LENGTH_FIELD:
      candidate.length_field = length_field_of(format, at);
      return candidate.length_field >= 1;
    case EVIDENCE_CHECK_VALUE:
      return deflate_left > format.check_value_length;
  }
  return false;
}

bool weak_evidence(const Candidate& candidate) {
  return describe(candidate.kind).evidence == EVIDENCE_FIRST_BLOCK &&
         candidate.first_block != BLOCK_DYNAMIC;
}

std::uint64_t most_decoded(const Candidate& candidate) {
  return describe(candidate.kind).evidence == EVIDENCE_LENGTH_FIELD ? candidate.length_field
                                                                    : NO_DECODED_LIMIT;
}

bool trial_takes(const Candidate& candidate, const ProbeResult& trial, std::uint64_t offset,
                 const ScanSettings& settings, FoundContainer& found) {
  if (candidate.kind == KIND_PLAIN || trial.verdict != PROBE_WHOLE || trial.decoded < 1) {
    return false;
  }
  switch (describe(candidate.kind).evidence) {
    case EVIDENCE_FIRST_BLOCK:
      // The header check let a fixed or stored block through on the room
      // left; the data itself must be long enough.
      if (candidate.first_block != BLOCK_DYNAMIC && trial.stream_length < settings.min_packed) {
        return false;
      }
      break;
    case EVIDENCE_LENGTH_FIELD:
      if (trial.decoded != candidate.length_field) {
        return false;
      }
      break;
    case EVIDENCE_CHECK_VALUE:
      break;
  }
  found.offset = offset;
  found.kind = candidate.kind;
  found.slot = candidate.trial_start + trial.stream_length;
  found.unpacked = trial.decoded;
  return true;
}
