// Trial decodes: the exact end of each stream whatever follows it and
// however its bytes arrive, the decoded count, the first block's type, and
// each way a trial fails. Runs once for each decoder the build has: ISA-L
// reads ahead of the bits it decodes, and the end must be exact all the same.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "codec/deflate_walk.h"
#include "codec/stream_probe.h"
#include "test_support.h"

namespace {

// Hands out @p bytes in pieces of @p piece bytes, failing with EIO once it
// has handed out @p fail_after bytes, if that is given.
class PieceReader : public ProbeReader {
 public:
  PieceReader(const Bytes& bytes, std::size_t piece, std::size_t fail_after = SIZE_MAX)
      : bytes_(bytes), piece_(piece), fail_after_(fail_after) {}
  bool next(const unsigned char*& data, std::size_t& length) override {
    if (at_ >= fail_after_) {
      errno = EIO;
      return false;
    }
    length = bytes_.size() - at_ < piece_ ? bytes_.size() - at_ : piece_;
    data = bytes_.data() + at_;
    at_ += length;
    handed_ += length;
    return true;
  }
  std::size_t handed() const { return handed_; }

 private:
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
  std::size_t handed_ = 0;
};

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes zlib_stream_of(const Bytes& deflate, const Bytes& data) {
  return concat(concat({0x78, 0xDA}, deflate), adler32_bytes(data));
}

struct StreamCase {
  const char* what;
  std::size_t data_length;
  int level;
  int strategy;
  BlockType first_block;
};

const StreamCase STREAMS[] = {
    {"empty, fixed", 0, 9, Z_DEFAULT_STRATEGY, BLOCK_FIXED},
    {"five bytes, fixed", 5, 9, Z_DEFAULT_STRATEGY, BLOCK_FIXED},
    {"text, dynamic", 5000, 9, Z_DEFAULT_STRATEGY, BLOCK_DYNAMIC},
    {"text, fixed only", 5000, 9, Z_FIXED, BLOCK_FIXED},
    {"text, stored", 5000, 0, Z_DEFAULT_STRATEGY, BLOCK_STORED},
    {"many blocks", 600000, 6, Z_DEFAULT_STRATEGY, BLOCK_DYNAMIC},
};

// What may follow a stream in an image: nothing, a few bytes, a lot.
const std::size_t TRAILERS[] = {0, 1, 3, 4, 9, 70000};
// How its bytes may arrive: one at a time, odd pieces, or all at once.
const std::size_t PIECES[] = {1, 2, 7, 61, 4096, 1u << 30};

TEST(StreamProbe, FindsTheExactEndOfRawAndZlibStreams) {
  StreamProbe probe;
  for (const StreamCase& stream : STREAMS) {
    const Bytes data = text_like_bytes(stream.data_length);
    const Bytes deflate = deflate_raw(data, stream.level, stream.strategy);
    const Bytes wrapped = zlib_stream_of(deflate, data);
    for (std::size_t trailer : TRAILERS) {
      const Bytes junk = random_bytes(trailer, static_cast<unsigned>(trailer + 1));
      for (std::size_t piece : PIECES) {
        if (piece < 7 && data.size() > 10000) {
          continue;  // byte by byte through hundreds of KiB proves nothing more
        }
        SCOPED_TRACE(std::string(stream.what) + ", trailer " + std::to_string(trailer) +
                     ", piece " + std::to_string(piece));
        const Bytes raw_input = concat(deflate, junk);
        PieceReader raw(raw_input, piece);
        const ProbeResult r = probe.probe(FRAMING_RAW_DEFLATE, raw);
        EXPECT_EQ(r.verdict, PROBE_WHOLE);
        EXPECT_EQ(r.stream_length, deflate.size());
        EXPECT_EQ(r.decoded, data.size());
        EXPECT_EQ(r.first_block, stream.first_block);

        const Bytes zlib_input = concat(wrapped, junk);
        PieceReader zlib(zlib_input, piece);
        const ProbeResult z = probe.probe(FRAMING_ZLIB, zlib);
        EXPECT_EQ(z.verdict, PROBE_WHOLE);
        EXPECT_EQ(z.stream_length, wrapped.size());
        EXPECT_EQ(z.decoded, data.size());
        EXPECT_EQ(z.first_block, stream.first_block);
      }
    }
  }
}

// The rebuild's check of its own packing decodes with the same decoder as
// the trials: the length and CRC-32 of what a stream in memory holds, and
// only when the bytes are that stream exactly.
TEST(StreamProbe, DecodesAStreamInMemoryToItsLengthAndCrc) {
  StreamProbe probe;
  for (const StreamCase& stream : STREAMS) {
    SCOPED_TRACE(stream.what);
    const Bytes data = text_like_bytes(stream.data_length);
    const std::uint32_t expected_crc =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const Bytes deflate = deflate_raw(data, stream.level, stream.strategy);
    Bytes wrong_check = zlib_stream_of(deflate, data);
    wrong_check.back() ^= 1;
    struct Case {
      const char* what;
      StreamFraming framing;
      Bytes bytes;
      bool whole;
    };
    const Case cases[] = {
        {"raw", FRAMING_RAW_DEFLATE, deflate, true},
        {"zlib", FRAMING_ZLIB, zlib_stream_of(deflate, data), true},
        {"raw and a byte more", FRAMING_RAW_DEFLATE, concat(deflate, {0}), false},
        {"zlib and a byte more", FRAMING_ZLIB, concat(zlib_stream_of(deflate, data), {0}), false},
        {"raw cut short", FRAMING_RAW_DEFLATE, Bytes(deflate.begin(), deflate.end() - 1), false},
        {"zlib with a wrong check value", FRAMING_ZLIB, wrong_check, false},
        {"nothing", FRAMING_RAW_DEFLATE, Bytes(), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::uint64_t decoded = 1;
      std::uint32_t crc = 1;
      bool no_memory = true;
      EXPECT_EQ(
          probe.decoded_crc32(c.framing, c.bytes.data(), c.bytes.size(), decoded, crc, &no_memory),
          c.whole);
      EXPECT_FALSE(no_memory);
      if (c.whole) {
        EXPECT_EQ(decoded, data.size());
        EXPECT_EQ(crc, expected_crc);
      }
    }
  }
}

TEST(StreamProbe, ReadsNoPieceAfterTheOneThatEndsTheStream) {
  const Bytes data = text_like_bytes(3000);
  const Bytes input = concat(deflate_raw(data, 9, Z_DEFAULT_STRATEGY), random_bytes(50000, 3));
  PieceReader reader(input, 100);
  StreamProbe probe;
  ASSERT_EQ(probe.probe(FRAMING_RAW_DEFLATE, reader).verdict, PROBE_WHOLE);
  EXPECT_LT(reader.handed(), input.size() - 40000);
}

TEST(StreamProbe, TellsEachWayATrialFails) {
  const Bytes data = text_like_bytes(20000);
  const Bytes deflate = deflate_raw(data, 9, Z_DEFAULT_STRATEGY);
  Bytes wrong_check = zlib_stream_of(deflate, data);
  wrong_check[wrong_check.size() - 1] ^= 1;
  Bytes invalid_block = deflate;
  invalid_block[0] |= 6;  // block type 3, which no stream has
  const Bytes cut_short(deflate.begin(), deflate.begin() + static_cast<long>(deflate.size() / 2));
  const Bytes unflagged_zlib = concat({0x78, 0xDB}, deflate);  // header check fails

  struct FailureCase {
    const char* what;
    const Bytes& input;
    StreamFraming framing;
    std::uint64_t most_decoded;
    std::size_t fail_after;
    ProbeVerdict verdict;
  };
  const FailureCase cases[] = {
      {"wrong Adler-32", wrong_check, FRAMING_ZLIB, NO_DECODED_LIMIT, SIZE_MAX, PROBE_BROKEN},
      {"invalid block type", invalid_block, FRAMING_RAW_DEFLATE, NO_DECODED_LIMIT, SIZE_MAX,
       PROBE_BROKEN},
      {"cut short", cut_short, FRAMING_RAW_DEFLATE, NO_DECODED_LIMIT, SIZE_MAX, PROBE_BROKEN},
      {"refused zlib header", unflagged_zlib, FRAMING_ZLIB, NO_DECODED_LIMIT, SIZE_MAX,
       PROBE_BROKEN},
      {"more than allowed", deflate, FRAMING_RAW_DEFLATE, data.size() - 1, SIZE_MAX,
       PROBE_TOO_LONG},
      {"read fails", deflate, FRAMING_RAW_DEFLATE, NO_DECODED_LIMIT, deflate.size() / 2,
       PROBE_READ_FAILED},
  };
  StreamProbe probe;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader(c.input, 16, c.fail_after);
    const ProbeResult result = probe.probe(c.framing, reader, c.most_decoded);
    EXPECT_EQ(result.verdict, c.verdict);
    if (c.verdict == PROBE_READ_FAILED) {
      EXPECT_EQ(result.error_number, EIO);
    }
    // A failed trial leaves nothing behind: the next one is sound.
    PieceReader sound(deflate, 4096);
    const ProbeResult next = probe.probe(FRAMING_RAW_DEFLATE, sound);
    EXPECT_EQ(next.verdict, PROBE_WHOLE);
    EXPECT_EQ(next.decoded, data.size());
  }
  // Exactly as many bytes as allowed is no excess.
  PieceReader exact(deflate, 4096);
  EXPECT_EQ(probe.probe(FRAMING_RAW_DEFLATE, exact, data.size()).verdict, PROBE_WHOLE);
}

TEST(StreamProbe, EmptyInputIsNoStream) {
  const Bytes nothing;
  PieceReader reader(nothing, 10);
  StreamProbe probe;
  const ProbeResult result = probe.probe(FRAMING_RAW_DEFLATE, reader);
  EXPECT_EQ(result.verdict, PROBE_BROKEN);
  EXPECT_EQ(result.first_block, BLOCK_NONE);
}

// ---- The walk of a stream's structure ----------------------------------------

// Bytes in memory as a walk reads them, in pieces of @p piece bytes;
// optionally unreadable from @p hole_from to @p hole_to.
class MemoryWalkSource : public WalkSource {
 public:
  MemoryWalkSource(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::uint64_t hole_from = 0;
  std::uint64_t hole_to = 0;
  std::size_t reads = 0;
  bool bytes_at(std::uint64_t offset, const unsigned char*& data, std::size_t& length) override {
    ++reads;
    if (offset >= hole_from && offset < hole_to) {
      errno = EIO;
      return false;
    }
    const std::uint64_t stop = offset < hole_from ? hole_from : bytes_.size();
    length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_, stop - offset));
    data = bytes_.data() + offset;
    return true;
  }

 private:
  const Bytes& bytes_;
  std::size_t piece_;
};

// @p length random lower-case letters: text that packs to about 0.6.
Bytes letters(std::size_t length, unsigned seed) {
  Bytes out = random_bytes(length, seed);
  for (unsigned char& c : out) {
    c = static_cast<unsigned char>('a' + c % 26);
  }
  return out;
}

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Hand-made raw streams at the edges of what decoders take: each a final
// block with a code that is short of complete, too full, without an end, or
// with a symbol no code has. ISA-L takes some that zlib refuses.
const char* const EDGE_STREAMS[] = {
    "ede1db922449922ccb7e1bfeff4fd18f10a22d",      // a literal and two matches
    "f5e1db922449922ccb7e1bfeff4fd18f1020da02",    // 287 literal/length codes
    "edfedb922449922ccb7e1bfeff4fd18f10e297d802",  // 31 distance codes
    "ede1db9224499224cb021b823f48118810a22d",      // code length code too full
    "ede1db922449b22ccb7e",                        // ... short of complete, a missing code read
    "ede1db922449b22ccb3e1bbeff4bd18b10a22d",      // ... short of complete, its codes alone
    "ede1db922449922ccb5ebe0dffffa7e84708d116",    // a repeat with nothing to repeat
    "ede1db922449922ccb7e1bfeff4fd18f10e2dd16",    // a match before any literal
    "ede1db922449922ccb7e1bd2ff7f14fd08210206",    // literal/length code too full
    "ede1db922449922ccb7e1bfeff3722a2aa02",        // no end-of-block code
    "ede1db922449922ccb7e1bfdff4fd18f102211",      // literal/length code short, its codes alone
    "ede1db922449922ccb7e1bfdff4fd18f10220b",      // ... and a missing code read
    "731c03",                                      // fixed: length symbol 286
    "73741a",                                      // fixed: a match at distance 1
    "73741a8007",                                  // fixed: distance symbol 30
    "ede2db922449922ccb7e1bfeff4fd18f1011f9",      // distance code short, a missing code read
    "ede0db922449922ccb7e1bfeff4fd18f1008",        // no distance code, no match
    "ede0db922449922ccb7e1bfeff4fd18f101804",      // no distance code, a match
    "ede0db922449922ccb7e1bfeff4fd18f10da03",      // one distance code, the other bit read
};

// The walk must never call broken what the decoder takes, and must find
// the same end and length for it.
void expect_walk_agrees(const Bytes& stream, StreamProbe& probe, int& broken, int& whole) {
  BufferReader reader(stream.data(), stream.size());
  const ProbeResult decoded = probe.probe(FRAMING_RAW_DEFLATE, reader);
  for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
    MemoryWalkSource source(stream, piece);
    DeflateWalker walker;
    const WalkResult walked = walker.walk(source, 0, stream.size());
    ASSERT_TRUE(walked.verdict == WALK_WHOLE || walked.verdict == WALK_BROKEN);
    if (decoded.verdict == PROBE_WHOLE) {
      ASSERT_EQ(walked.verdict, WALK_WHOLE);
      EXPECT_EQ(walked.end, decoded.stream_length);
      EXPECT_EQ(walked.decoded, decoded.decoded);
    }
    (walked.verdict == WALK_BROKEN ? broken : whole) += piece == 3 ? 1 : 0;
  }
}

TEST(DeflateWalk, IsNeverStricterThanTheDecoder) {
  StreamProbe probe;
  int broken = 0;
  int whole = 0;
  std::vector<Bytes> streams;
  for (const char* hex : EDGE_STREAMS) {
    streams.push_back(from_hex(hex));
  }
  const Bytes text = concat(text_like_bytes(40000), letters(30000, 4));
  const Bytes noise = random_bytes(3000, 5);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED}) {
    for (int level : {0, 1, 9}) {
      streams.push_back(deflate_raw(text, level, strategy));
      streams.push_back(deflate_raw(noise, level, strategy));
    }
  }
  streams.push_back(deflate_raw(Bytes(300000, 0), 9, Z_DEFAULT_STRATEGY));
  // Damage: cut short, and single bits flipped all over, most of them in
  // the headers where the walk decides the most.
  const std::size_t intact = streams.size();
  for (std::size_t i = 0; i < intact; ++i) {
    const Bytes stream = streams[i];
    streams.emplace_back(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    for (unsigned flip = 0; flip < 40; ++flip) {
      Bytes damaged = stream;
      const std::size_t bit = flip < 24 ? flip * 7 % (8 * std::min<std::size_t>(stream.size(), 40))
                                        : (flip * 2654435761u) % (8 * stream.size());
      damaged[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
      streams.push_back(damaged);
    }
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    expect_walk_agrees(streams[i], probe, broken, whole);
  }
  // Both verdicts came up many times: the walk judged, it did not wave through.
  EXPECT_GT(broken, 200);
  EXPECT_GT(whole, 100);
}

// A chain of stored blocks of 65,535 bytes that never ends: a 10-byte unit
// repeated, each block's end a unit's start.
Bytes stored_chain(std::size_t units) {
  Bytes out;
  for (std::size_t i = 0; i < units; ++i) {
    out.insert(out.end(), {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  }
  return out;
}

TEST(DeflateWalk, PassesStoredBlocksUnread) {
  // Final stored blocks after non-final ones; their data cannot be read.
  const Bytes data = random_bytes(200000, 3);
  const Bytes stream = deflate_raw(data, 0, Z_DEFAULT_STRATEGY);
  MemoryWalkSource source(stream, 4096);
  source.hole_from = 100;
  source.hole_to = 65000;
  DeflateWalker walker;
  const WalkResult walked = walker.walk(source, 0, stream.size());
  EXPECT_EQ(walked.verdict, WALK_WHOLE);
  EXPECT_EQ(walked.end, stream.size());
  EXPECT_EQ(walked.decoded, data.size());
  EXPECT_LT(walker.work(), 100u);
  // A hole over a block's header is a failed read.
  source.hole_from = 0;
  source.hole_to = 4;
  DeflateWalker fresh;
  EXPECT_EQ(fresh.walk(source, 0, stream.size()).verdict, WALK_READ_FAILED);
}

TEST(DeflateWalk, AWalkThatReachesAKnownBlockStartEndsThere) {
  const Bytes chain = stored_chain(100000);  // 1 MB: 15 blocks from each start
  MemoryWalkSource source(chain, 4096);
  DeflateWalker walker;
  EXPECT_EQ(walker.walk(source, 0, chain.size()).verdict, WALK_BROKEN);
  const std::uint64_t first = walker.work();
  EXPECT_GE(first, 15u);
  // Every later start on that chain is known: one block each, however many
  // follow. One 10 bytes on is a chain of its own, walked once.
  for (std::uint64_t start = 65540; start < chain.size(); start += 65540) {
    EXPECT_EQ(walker.walk(source, start, chain.size()).verdict, WALK_BROKEN);
  }
  EXPECT_EQ(walker.work(), first);
  EXPECT_EQ(walker.walk(source, 10, chain.size()).verdict, WALK_BROKEN);
  EXPECT_GE(walker.work(), 2 * first - 1);
  // The same holds for a chain that ends: a walk from inside it gets its end
  // and what it decodes to from what the first walk learnt.
  Bytes ended = stored_chain(19662);  // 196,620 bytes: three blocks from 0
  ended.insert(ended.end(), {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'});
  MemoryWalkSource ended_source(ended, 4096);
  DeflateWalker ended_walker;
  const WalkResult from_start = ended_walker.walk(ended_source, 0, ended.size());
  ASSERT_EQ(from_start.verdict, WALK_WHOLE);
  EXPECT_EQ(from_start.end, ended.size());
  EXPECT_EQ(from_start.decoded, 3 * 65535u + 3);
  const std::uint64_t walked = ended_walker.work();
  const WalkResult from_inside = ended_walker.walk(ended_source, 65540, ended.size());
  EXPECT_EQ(from_inside.verdict, WALK_WHOLE);
  EXPECT_EQ(from_inside.end, ended.size());
  EXPECT_EQ(from_inside.decoded, 2 * 65535u + 3);
  EXPECT_EQ(ended_walker.work(), walked);
  // A walk through more block starts than it holds at once leaves steps
  // from those behind to those ahead: 10,000 empty stored blocks, then one
  // of 3 bytes.
  Bytes empties;
  for (int i = 0; i < 10000; ++i) {
    empties.insert(empties.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
  }
  empties.insert(empties.end(), {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'});
  MemoryWalkSource empties_source(empties, 4096);
  DeflateWalker empties_walker;
  ASSERT_EQ(empties_walker.walk(empties_source, 0, empties.size()).verdict, WALK_WHOLE);
  const std::uint64_t all = empties_walker.work();
  EXPECT_GE(all, 10000u);
  for (std::uint64_t block : {1u, 4095u, 4096u, 4097u, 9999u}) {
    const WalkResult later = empties_walker.walk(empties_source, 5 * block, empties.size());
    EXPECT_EQ(later.verdict, WALK_WHOLE);
    EXPECT_EQ(later.end, empties.size());
    EXPECT_EQ(later.decoded, 3u);
  }
  EXPECT_EQ(empties_walker.work(), all);
}

TEST(DeflateWalk, StopsAtItsBudgetOfCodedBytes) {
  const Bytes stream = deflate_raw(letters(100000, 2), 9, Z_DEFAULT_STRATEGY);
  MemoryWalkSource source(stream, 4096);
  DeflateWalker walker;
  EXPECT_EQ(walker.walk(source, 0, stream.size(), 512).verdict, WALK_UNFINISHED);
  EXPECT_LT(walker.work(), 1024u);
  EXPECT_EQ(walker.walk(source, 0, stream.size()).verdict, WALK_WHOLE);
}

TEST(StreamProbe, StopsADecodeOverItsBudget) {
  // 4 MiB of zeros from a few KiB: far beyond 16 bytes a byte.
  const Bytes zeros(4u << 20, 0);
  const Bytes stream = deflate_raw(zeros, 9, Z_DEFAULT_STRATEGY);
  StreamProbe probe;
  BufferReader over(stream.data(), stream.size());
  const ProbeResult stopped =
      probe.probe(FRAMING_RAW_DEFLATE, over, NO_DECODED_LIMIT, ProbeBudget{1u << 20, 16});
  EXPECT_EQ(stopped.verdict, PROBE_OVER_BUDGET);
  EXPECT_LT(stopped.decoded, zeros.size());
  // Letters stay well within it.
  const Bytes text = letters(3u << 20, 1);
  const Bytes packed = deflate_raw(text, 9, Z_DEFAULT_STRATEGY);
  BufferReader within(packed.data(), packed.size());
  const ProbeResult whole =
      probe.probe(FRAMING_RAW_DEFLATE, within, NO_DECODED_LIMIT, ProbeBudget{1u << 20, 16});
  EXPECT_EQ(whole.verdict, PROBE_WHOLE);
  EXPECT_EQ(whole.decoded, text.size());
}

}  // namespace
