// What counts as a container at an offset of an image: the same rule for
// every caller that looks inside images. A candidate is first judged by its
// signature and the header bits of its first block, which costs nothing;
// only one that passes is decoded on trial, and the trial decides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/stream_probe.h"  // ProbeResult, BlockType, StreamFraming
#include "format/formats.h"

/// The least DEFLATE data a container judged by its first block alone
/// (EVIDENCE_FIRST_BLOCK: a 1172) whose first block is fixed or stored must
/// hold to be taken (--min-packed): junk that happens to decode
/// nearly always begins with a fixed block and is short.
constexpr std::uint64_t DEFAULT_MIN_PACKED = 64;

/// How the rule is applied.
struct ScanSettings {
  std::uint64_t min_packed = DEFAULT_MIN_PACKED;  ///< at least 1
};

/// Bytes of a candidate that the header check looks at: the 1173 game
/// header and a stored block's header behind it.
constexpr std::size_t CANDIDATE_HEADER_ROOM = 10;

/// A candidate that passed the header check: what to decode on trial.
struct Candidate {
  InputKind kind = KIND_PLAIN;  ///< one of CONTAINER_KINDS
  StreamFraming framing = FRAMING_RAW_DEFLATE;
  std::size_t trial_start = 0;     ///< the trial decodes from offset + trial_start
  std::size_t deflate_start = 0;   ///< the first DEFLATE byte lies at offset + deflate_start
  std::uint32_t length_field = 0;  ///< EVIDENCE_LENGTH_FIELD: the unpacked length the header gives
  BlockType first_block = BLOCK_NONE;
};

/// Whether the bytes at an offset may begin a container, judged without
/// decoding: the signature, the 1173 length field, and the first block's
/// header (no type 3, no dynamic header with more codes than DEFLATE has,
/// no stored block whose length check fails or that runs past the image,
/// the 1172 rule's first byte and least length for fixed and stored blocks).
/// @param at the bytes at the offset; @p available of them (at least
///   CANDIDATE_HEADER_ROOM, or all that is left of the image).
/// @param left bytes of the image from the offset to its end.
bool header_check(const unsigned char* at, std::size_t available, std::uint64_t left,
                  const ScanSettings& settings, Candidate& candidate);

/// Whether @p candidate would be taken on weak evidence: a 1172 whose
/// first block is fixed or stored, which junk and tables can look like. A
/// 1172 whose first block is dynamic, a 1173 whose length field matches and
/// a zlib stream with its Adler-32 are strong evidence, and a container
/// taken on strong evidence is never hidden by one taken on weak.
bool weak_evidence(const Candidate& candidate);

/// A container the rule takes.
struct FoundContainer {
  std::uint64_t offset = 0;     ///< of its first byte in the image
  InputKind kind = KIND_PLAIN;  ///< one of CONTAINER_KINDS
  /// Its bytes from offset through the byte with the final block's last bit,
  /// and for zlib the check value.
  std::uint64_t slot = 0;
  std::uint64_t unpacked = 0;  ///< the bytes it decodes to
};

/// Most bytes that @p candidate's trial may decode before it is refused:
/// a container with a length field decodes to exactly what it says.
std::uint64_t most_decoded(const Candidate& candidate);

/// Whether the trial @p trial of @p candidate at @p offset makes a container
/// by the rule; fills @p found when it does.
bool trial_takes(const Candidate& candidate, const ProbeResult& trial, std::uint64_t offset,
                 const ScanSettings& settings, FoundContainer& found);
