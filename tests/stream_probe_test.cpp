// Trial decodes: the exact end of each stream whatever follows it and
// however its bytes arrive, the decoded count, the first block's type, and
// each way a trial fails. Runs once for each decoder the build has: ISA-L
// reads ahead of the bits it decodes, and the end must be exact all the same.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cerrno>
#include <string>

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

}  // namespace
