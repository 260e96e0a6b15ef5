// The structure of DEFLATE data, followed without decoding it: where each
// block begins and ends, and how many bytes it would decode to. A stored
// block is passed by its length, unread; a match is counted, never
// expanded. The walk is never stricter than a decoder: what it calls broken
// no decoder this build may link takes (zlib's and ISA-L's inflate), so it
// can turn a candidate away before any decode, and what it calls whole a
// decoder still has to confirm (a check value, a distance that reaches
// before the stream's start, a code that only one decoder takes).
//
// From a block's first bit on, the walk does not depend on what came
// before, so its verdict belongs to that bit position: the walker keeps the
// verdicts of the block starts it has seen, and a later walk that reaches
// one of them ends there. That is what keeps a scan that tries one
// candidate after another over the same bytes linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

/// Where a walk's bytes come from, by their offset in the data.
class WalkSource {
 public:
  virtual ~WalkSource() = default;
  /// Bytes from @p offset on: @p data and how many of them (at least 1),
  /// valid until the next call; @p length 0 at the data's end.
  /// @return false when the bytes could not be read (errno set; 0 for data
  ///   that ended before its length).
  virtual bool bytes_at(std::uint64_t offset, const unsigned char*& data, std::size_t& length) = 0;
};

/// How a walk ended.
enum WalkVerdict {
  WALK_WHOLE,        ///< the final block ended within the data
  WALK_BROKEN,       ///< no decoder takes it: a bad block, code or length, or the data ended first
  WALK_UNFINISHED,   ///< the walk read its budget of coded bytes without an end
  WALK_READ_FAILED,  ///< the source failed (error_number says why)
  WALK_NO_MEMORY,    ///< the walker's tables could not be made
};

/// What a walk found.
struct WalkResult {
  WalkVerdict verdict = WALK_BROKEN;
  /// WALK_WHOLE: the offset just past the byte that holds the final
  /// block's last bit.
  std::uint64_t end = 0;
  std::uint64_t decoded = 0;  ///< WALK_WHOLE: the bytes the data decodes to
  int error_number = 0;       ///< WALK_READ_FAILED: errno of the source
  std::uint64_t blocks = 0;   ///< block starts the walk judged itself
};

/// A walk's budget: no limit on the coded bytes read.
constexpr std::uint64_t NO_WALK_BUDGET = UINT64_MAX;

/// Walks DEFLATE data, keeping the verdicts of the block starts it has seen
/// for the walks after it, which must be of the same data and start in
/// order of offset. The verdicts are kept in a table of fixed size (6 MiB at
/// most, taken as it fills); where two meet, the one nearer the walks'
/// start stays. A lost one only makes a later walk go on to the next.
class DeflateWalker {
 public:
  DeflateWalker() noexcept;
  ~DeflateWalker();
  DeflateWalker(const DeflateWalker&) = delete;
  DeflateWalker& operator=(const DeflateWalker&) = delete;

  /// Walks the raw DEFLATE data that begins at @p start in @p source, whose
  /// bytes end at @p data_end, reading at most @p budget bytes of the
  /// Huffman-coded blocks (a stored block's bytes are passed, not read, and
  /// with its header count nothing).
  WalkResult walk(WalkSource& source, std::uint64_t start, std::uint64_t data_end,
                  std::uint64_t budget = NO_WALK_BUDGET);

  /// Bytes of coded data read and block starts judged, by every walk so
  /// far: what the walks cost.
  std::uint64_t work() const { return work_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t work_ = 0;
};
