#include "codec/deflate_walk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---- Bits ------------------------------------------------------------------

// The data's bits, least significant first, from a source read in pieces;
// its position is the absolute bit number of the next unread bit.
class Bits {
 public:
  void reset(WalkSource& source, std::uint64_t start, std::uint64_t data_end) {
    source_ = &source;
    data_end_ = data_end;
    failed_ = false;
    error_number_ = 0;
    seek(start);
  }
  void seek(std::uint64_t byte_offset) {
    next_ = nullptr;
    end_ = nullptr;
    next_offset_ = byte_offset;
    buffer_ = 0;
    count_ = 0;
  }
  std::uint64_t position() const { return next_offset_ * 8 - count_; }
  bool failed() const { return failed_; }
  int error_number() const { return error_number_; }

  /// Whether @p n bits (at most 56) are there; fewer only at the data's end
  /// or after a failed read.
  bool need(unsigned n) {
    if (count_ < n) {
      fill();
    }
    return count_ >= n;
  }
  unsigned count() const { return count_; }
  std::uint64_t peek() const { return buffer_; }
  unsigned take(unsigned n) {
    const unsigned value = static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return value;
  }
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }

 private:
  void fill() {
    while (count_ < 56) {
      if (next_ == end_) {
        if (failed_ || next_offset_ >= data_end_) {
          return;
        }
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        if (!source_->bytes_at(next_offset_, data, length)) {
          failed_ = true;
          error_number_ = errno;
          return;
        }
        if (length == 0) {
          return;
        }
        if (length > data_end_ - next_offset_) {
          length = static_cast<std::size_t>(data_end_ - next_offset_);
        }
        next_ = data;
        end_ = data + length;
      }
      if (end_ - next_ >= 8) {
        std::uint64_t word = 0;
        for (int i = 7; i >= 0; --i) {
          word = word << 8 | next_[i];
        }
        buffer_ |= word << count_;
        const unsigned whole = (63 - count_) >> 3;
        next_ += whole;
        next_offset_ += whole;
        count_ += whole * 8;
        // Bits of the word above those counted are the next bytes' own,
        // read again with them; keep the buffer to what is counted.
        buffer_ &= count_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count_) - 1;
      } else {
        buffer_ |= static_cast<std::uint64_t>(*next_++) << count_;
        ++next_offset_;
        count_ += 8;
      }
    }
  }

  WalkSource* source_ = nullptr;
  std::uint64_t data_end_ = 0;
  const unsigned char* next_ = nullptr;  ///< the next byte not yet in the buffer
  const unsigned char* end_ = nullptr;   ///< the end of the piece it lies in
  std::uint64_t next_offset_ = 0;        ///< the offset of that byte
  std::uint64_t buffer_ = 0;             ///< bits read ahead, the next one lowest
  unsigned count_ = 0;                   ///< how many
  bool failed_ = false;
  int error_number_ = 0;
};

// ---- Canonical Huffman codes -----------------------------------------------

constexpr unsigned MAX_CODE_LENGTH = 15;
constexpr unsigned FAST_BITS = 10;
constexpr unsigned MOST_SYMBOLS = 288;

// A code's lookup: codes of up to FAST_BITS bits by one table entry, longer
// ones (and bit patterns no code has) by counting, as the canonical code
// lets one.
struct Huffman {
  std::uint16_t fast[1u << FAST_BITS];  ///< symbol << 4 | length; 0: not in the table
  std::uint16_t count[MAX_CODE_LENGTH + 1];
  std::uint16_t symbol[MOST_SYMBOLS];  ///< by length, then by value

  /// Makes the code of @p n code lengths. An incomplete code is taken (ISA-L
  /// decodes with one as long as only its codes appear); one with more codes
  /// than its lengths allow is not (no decoder takes it).
  bool build(const unsigned char* lengths, unsigned n) {
    std::memset(count, 0, sizeof count);
    for (unsigned s = 0; s < n; ++s) {
      ++count[lengths[s]];
    }
    count[0] = 0;
    int left = 1;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
      left = left * 2 - count[length];
      if (left < 0) {
        return false;
      }
    }
    std::uint16_t offsets[MAX_CODE_LENGTH + 2] = {};
    for (unsigned length = 1; length <= MAX_CODE_LENGTH; ++length) {
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + count[length]);
    }
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) {
        symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
      }
    }
    std::memset(fast, 0, sizeof fast);
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned length = 1; length <= FAST_BITS; ++length) {
      for (unsigned i = 0; i < count[length]; ++i, ++code, ++index) {
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit) {
          reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
        }
        const auto entry =
            static_cast<std::uint16_t>(static_cast<unsigned>(symbol[index]) << 4 | length);
        for (unsigned k = reversed; k < (1u << FAST_BITS); k += 1u << length) {
          fast[k] = entry;
        }
      }
      code <<= 1;
    }
    return true;
  }

  /// The next symbol, or -1 for a pattern no code has or bits that ended.
  int decode(Bits& bits) const {
    bits.need(MAX_CODE_LENGTH);
    const std::uint64_t peeked = bits.peek();
    const unsigned entry = fast[peeked & ((1u << FAST_BITS) - 1)];
    if (entry != 0) {
      const unsigned length = entry & 15u;
      if (length > bits.count()) {
        return -1;
      }
      bits.drop(length);
      return static_cast<int>(entry >> 4);
    }
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= MAX_CODE_LENGTH && length <= bits.count(); ++length) {
      code |= static_cast<int>((peeked >> (length - 1)) & 1u);
      const int here = count[length];
      if (code - first < here) {
        bits.drop(length);
        return symbol[index + code - first];
      }
      index += here;
      first = (first + here) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// Lengths 3 to 258 and distances 1 to 32768: their extra bits, and the
// bases of the lengths (the distances' own are not needed: a match is
// counted, never copied).
constexpr unsigned short LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned char LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned char DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned char CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned MOST_LITERAL_LENGTH_CODES = 286;
constexpr unsigned MOST_DISTANCE_CODES = 30;

// ---- Verdicts of block starts ------------------------------------------------

// The table of verdicts, by the bit position of a block's first bit: one
// slot per position's hash, a newer verdict replacing an older. Its memory
// is taken when the first verdict is kept.
constexpr std::size_t VERDICT_SLOTS = std::size_t{1} << 18;

constexpr std::uint64_t STICKY = std::uint64_t{1} << 63;
constexpr std::size_t SLOTS_PER_PAGE =
    4096 / 32;  // at least; a verdict takes 24 bytes  ///< in a key: see sticky()

struct Verdict {
  std::uint64_t key = 0;  ///< the bit position plus 1, and STICKY; 0 for an empty slot
  std::uint64_t end = 0;  ///< the stream's end from there; 0: broken from there; or a step

  std::uint64_t decoded_after = 0;  ///< what it decodes to from there to the end
};

// The block starts of one walk, kept to be given its verdict at its end.
// A walk through more starts than the room hands those it holds a step
// on instead: from each, the walk reaches the start it is at, having
// decoded so much. A later walk that meets one jumps there.
constexpr std::size_t PATH_ROOM = 4096;
// A kept verdict's end with this bit is such a step: the bit position of
// the start it leads to.
constexpr std::uint64_t STEP_FLAG = std::uint64_t{1} << 63;
// A walk of at most SHORT_WALK_BLOCKS blocks and this many coded bits
// keeps no verdict.
constexpr std::uint64_t SHORT_WALK_BITS = 128 * 8;
constexpr std::uint64_t SHORT_WALK_BLOCKS = 3;

struct PathEntry {
  std::uint64_t position;  ///< the block's first bit
  std::uint64_t decoded;   ///< decoded by the walk before it
};

}  // namespace

struct DeflateWalker::State {
  Bits bits;
  Huffman fixed_literals;
  Huffman fixed_distances;
  Huffman literals;
  Huffman distances;
  Huffman code_lengths;
  unsigned char lengths[MOST_LITERAL_LENGTH_CODES + MOST_DISTANCE_CODES];
  PathEntry path[PATH_ROOM];
  std::size_t path_length = 0;
  std::uint64_t first_live = 0;  ///< the latest walk's first bit: verdicts before it are dead
  struct FreeVerdicts {
    void operator()(Verdict* table) const { std::free(table); }
  };
  std::unique_ptr<Verdict, FreeVerdicts> verdicts;  ///< VERDICT_SLOTS of them, or none yet
  /// Which of the table's pages of memory hold a verdict: a look-up in one
  /// that holds none reads nothing, so that random bytes, whose walks look
  /// everywhere and keep little, leave the table's memory untouched.
  std::uint64_t used_pages[VERDICT_SLOTS / SLOTS_PER_PAGE / 64] = {};

  State() {
    unsigned char fixed[MOST_SYMBOLS];
    std::memset(fixed, 8, 144);
    std::memset(fixed + 144, 9, 112);
    std::memset(fixed + 256, 7, 24);
    std::memset(fixed + 280, 8, 8);
    fixed_literals.build(fixed, MOST_SYMBOLS);
    std::memset(fixed, 5, 32);
    fixed_distances.build(fixed, 32);
  }

  bool page_used(std::size_t index) const {
    return (used_pages[index / SLOTS_PER_PAGE / 64] >> (index / SLOTS_PER_PAGE % 64) & 1u) != 0;
  }
  static std::size_t slot_of(std::uint64_t position) {
    return static_cast<std::size_t>((position * 0x9E3779B97F4A7C15ull) >> 46) & (VERDICT_SLOTS - 1);
  }
  const Verdict* find(std::uint64_t position) const {
    if (!verdicts) {
      return nullptr;
    }
    const std::size_t index = slot_of(position);
    if (!page_used(index)) {
      return nullptr;  // not even read: a page never written costs nothing
    }
    const Verdict& slot = verdicts.get()[index];
    return (slot.key & ~STICKY) == position + 1 ? &slot : nullptr;
  }
  // One block start in 64, the same in every walk, is sticky: it stays
  // against a nearer one that is not, so that a long chain keeps verdicts
  // along all its length, and a walk from where the table lost the others
  // stops within a few dozen blocks.
  static bool sticky(std::uint64_t position) {
    return (position * 0xD6E8FEB86659FD93ull) >> 58 == 0;
  }
  void keep(std::uint64_t position, std::uint64_t end, std::uint64_t decoded_after) {
    if (!verdicts) {
      // calloc: pages that no verdict reaches cost nothing.
      verdicts.reset(static_cast<Verdict*>(std::calloc(VERDICT_SLOTS, sizeof(Verdict))));
      if (!verdicts) {
        return;  // no memory for verdicts: every walk goes its whole way
      }
    }
    // Where two meet, the one nearer the walks' start is kept: walks start
    // in order, so it is the one needed sooner, and one behind them is
    // needed never again.
    const std::size_t index = slot_of(position);
    used_pages[index / SLOTS_PER_PAGE / 64] |= std::uint64_t{1} << (index / SLOTS_PER_PAGE % 64);
    Verdict& slot = verdicts.get()[index];
    const std::uint64_t held = (slot.key & ~STICKY) - 1;
    const bool held_sticky = (slot.key & STICKY) != 0;
    if (slot.key != 0 && held >= first_live &&
        (held_sticky != sticky(position) ? held_sticky : held < position)) {
      return;
    }
    slot.key = (position + 1) | (sticky(position) ? STICKY : 0);
    slot.end = end;
    slot.decoded_after = decoded_after;
  }
  void note_start(std::uint64_t position, std::uint64_t decoded) {
    if (path_length == PATH_ROOM) {
      for (std::size_t i = 0; i < PATH_ROOM; ++i) {
        keep(path[i].position, STEP_FLAG | position, decoded - path[i].decoded);
      }
      path_length = 0;
    }
    path[path_length++] = {position, decoded};
  }
};

DeflateWalker::DeflateWalker() noexcept = default;
DeflateWalker::~DeflateWalker() = default;

namespace {

enum BlockEnd { BLOCK_ENDED, BLOCK_BROKEN, BLOCK_OVER_BUDGET };

// Walks one Huffman-coded block's symbols up to its end of block, counting
// what they decode to; stops once the bits read pass @p budget_end.
BlockEnd walk_symbols(Bits& bits, const Huffman& literals, const Huffman& distances,
                      std::uint64_t budget_end, std::uint64_t& decoded) {
  for (;;) {
    const int symbol = literals.decode(bits);
    if (symbol < 0) {
      return BLOCK_BROKEN;
    }
    if (symbol < static_cast<int>(END_OF_BLOCK)) {
      ++decoded;
    } else if (symbol == static_cast<int>(END_OF_BLOCK)) {
      return BLOCK_ENDED;
    } else {
      const unsigned length_code = static_cast<unsigned>(symbol) - END_OF_BLOCK - 1;
      if (length_code >= 29) {
        return BLOCK_BROKEN;  // 286 and 287: no length
      }
      const unsigned extra = LENGTH_EXTRA[length_code];
      if (!bits.need(extra)) {
        return BLOCK_BROKEN;
      }
      decoded += LENGTH_BASE[length_code] + bits.take(extra);
      const int distance = distances.decode(bits);
      if (distance < 0 || distance >= static_cast<int>(MOST_DISTANCE_CODES)) {
        return BLOCK_BROKEN;  // 30 and 31: no distance
      }
      const unsigned distance_extra = DISTANCE_EXTRA[distance];
      if (!bits.need(distance_extra)) {
        return BLOCK_BROKEN;
      }
      bits.drop(distance_extra);
    }
    if (bits.position() > budget_end) {
      return BLOCK_OVER_BUDGET;
    }
  }
}

// Reads a dynamic block's header into @p literals and @p distances.
bool read_dynamic_header(Bits& bits, Huffman& code_lengths, Huffman& literals, Huffman& distances,
                         unsigned char* lengths) {
  if (!bits.need(14)) {
    return false;
  }
  const unsigned literal_count = bits.take(5) + 257;
  const unsigned distance_count = bits.take(5) + 1;
  const unsigned code_length_count = bits.take(4) + 4;
  if (literal_count > MOST_LITERAL_LENGTH_CODES || distance_count > MOST_DISTANCE_CODES) {
    return false;
  }
  unsigned char code_length_lengths[19] = {};
  for (unsigned i = 0; i < code_length_count; ++i) {
    if (!bits.need(3)) {
      return false;
    }
    code_length_lengths[CODE_LENGTH_ORDER[i]] = static_cast<unsigned char>(bits.take(3));
  }
  if (!code_lengths.build(code_length_lengths, 19)) {
    return false;
  }
  const unsigned total = literal_count + distance_count;
  unsigned index = 0;
  while (index < total) {
    const int symbol = code_lengths.decode(bits);
    if (symbol < 0) {
      return false;
    }
    if (symbol < 16) {
      lengths[index++] = static_cast<unsigned char>(symbol);
      continue;
    }
    unsigned char repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (index == 0 || !bits.need(2)) {
        return false;
      }
      repeated = lengths[index - 1];
      times = 3 + bits.take(2);
    } else if (symbol == 17) {
      if (!bits.need(3)) {
        return false;
      }
      times = 3 + bits.take(3);
    } else {
      if (!bits.need(7)) {
        return false;
      }
      times = 11 + bits.take(7);
    }
    if (index + times > total) {
      return false;
    }
    std::memset(lengths + index, repeated, times);
    index += times;
  }
  // A block without an end-of-block code can never end.
  return lengths[END_OF_BLOCK] != 0 && literals.build(lengths, literal_count) &&
         distances.build(lengths + literal_count, distance_count);
}

}  // namespace

WalkResult DeflateWalker::walk(WalkSource& source, std::uint64_t start, std::uint64_t data_end,
                               std::uint64_t budget) {
  WalkResult result;
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) {
      result.verdict = WALK_NO_MEMORY;
      return result;
    }
  }
  State& s = *state_;
  Bits& bits = s.bits;
  bits.reset(source, start, data_end);
  s.path_length = 0;
  s.first_live = start * 8;
  const std::uint64_t budget_bits = budget >= NO_WALK_BUDGET / 8 ? NO_WALK_BUDGET : budget * 8;
  std::uint64_t coded_bits = 0;  // Huffman-coded bits read before the current block
  std::uint64_t decoded = 0;
  std::uint64_t blocks = 0;  // block starts this walk judged itself
  std::uint64_t end = 0;     // the stream's end, once known
  bool broken = false;
  bool unfinished = false;
  for (;;) {
    const std::uint64_t block_start = bits.position();
    if (const Verdict* known = s.find(block_start)) {
      decoded += known->decoded_after;
      if ((known->end & STEP_FLAG) != 0) {
        const std::uint64_t next = known->end & ~STEP_FLAG;
        bits.seek(next / 8);
        if (!bits.need(next % 8)) {
          broken = true;
          break;
        }
        bits.drop(next % 8);
        continue;
      }
      broken = known->end == 0;
      end = known->end;
      break;
    }
    s.note_start(block_start, decoded);
    ++blocks;
    ++work_;
    if (!bits.need(3)) {
      broken = true;
      break;
    }
    const bool final = bits.take(1) != 0;
    const unsigned type = bits.take(2);
    const std::uint64_t budget_end =
        budget_bits == NO_WALK_BUDGET
            ? NO_WALK_BUDGET
            : block_start + (budget_bits > coded_bits ? budget_bits - coded_bits : 0);
    BlockEnd ended = BLOCK_ENDED;
    if (type == 0) {
      bits.drop(bits.count() % 8);  // to the byte boundary
      if (!bits.need(32)) {
        broken = true;
        break;
      }
      const unsigned length = bits.take(16);
      const unsigned complement = bits.take(16);
      const std::uint64_t data = bits.position() / 8;
      if ((length ^ complement) != 0xFFFF || length > data_end - data) {
        broken = true;
        break;
      }
      // Its header is a unit of work, as any block start is, and not coded
      // data: a chain of stored blocks costs a step a block, however long.
      decoded += length;
      bits.seek(data + length);
    } else if (type == 1) {
      ended = walk_symbols(bits, s.fixed_literals, s.fixed_distances, budget_end, decoded);
    } else if (type == 2) {
      if (!read_dynamic_header(bits, s.code_lengths, s.literals, s.distances, s.lengths)) {
        broken = true;
        break;
      }
      ended = walk_symbols(bits, s.literals, s.distances, budget_end, decoded);
    } else {
      broken = true;
      break;
    }
    if (ended == BLOCK_BROKEN) {
      broken = true;
      break;
    }
    if (type != 0) {
      coded_bits += bits.position() - block_start;
    }
    if (ended == BLOCK_OVER_BUDGET || coded_bits > budget_bits) {
      unfinished = true;
      break;
    }
    if (final) {
      end = (bits.position() + 7) / 8;
      break;
    }
  }
  work_ += coded_bits / 8;
  // The bits are read a few bytes ahead: a failed read counts only where
  // the walk needed what it would have given.
  if (broken && bits.failed()) {
    result.verdict = WALK_READ_FAILED;
    result.error_number = bits.error_number();
    return result;
  }
  if (unfinished) {
    result.blocks = blocks;
    result.verdict = WALK_UNFINISHED;
    return result;
  }
  // Every block start the walk passed has the walk's verdict from there on.
  // A walk of one short block is not worth a verdict: walking it again
  // costs no more than finding it would, and random bytes would fill the
  // table with them.
  const bool worth_keeping = blocks > SHORT_WALK_BLOCKS || coded_bits > SHORT_WALK_BITS;
  for (std::size_t i = 0; worth_keeping && i < s.path_length; ++i) {
    s.keep(s.path[i].position, broken ? 0 : end, broken ? 0 : decoded - s.path[i].decoded);
  }
  result.blocks = blocks;
  result.verdict = broken ? WALK_BROKEN : WALK_WHOLE;
  result.end = broken ? 0 : end;
  result.decoded = broken ? 0 : decoded;
  return result;
}
