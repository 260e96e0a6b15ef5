// The pipes: what they write and which status they return at the edges that
// matter (chunk boundaries, containers without a check value, trailing bytes,
// broken data, failing files, one call after another). The same tests run
// once for each DEFLATE decoder the build has, and hold every decoder to
// zlib's bytes and verdicts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>

#include "codec/stream_pipes.h"
#include "test_support.h"

namespace {

struct Decoded {
  CodecStatus status;
  PipeOutcome outcome;
  Bytes output;
};

// A zlib stream read from @p stream with nothing read ahead.
PrefixedSource whole_stream(std::FILE* stream) {
  PrefixedSource source;
  source.stream = stream;
  return source;
}

Decoded decode(const Bytes& input, StreamFraming framing = FRAMING_ZLIB) {
  std::FILE* source = stream_with(input);
  std::FILE* destination = std::tmpfile();
  Decoded result;
  PrefixedSource prefixed;
  prefixed.stream = source;
  prefixed.framing = framing;
  result.status = decompress_stream(prefixed, destination, &result.outcome);
  result.output = contents_of(destination);
  std::fclose(source);
  std::fclose(destination);
  return result;
}

// A container's DEFLATE data as the run driver reads it: behind the game
// header, which is passed over.
Bytes deflate_data(const Bytes& data) {
  const Bytes stream = zlib_compress(data);
  return Bytes(stream.begin() + 2, stream.end() - 4);
}

// Raw DEFLATE data of @p data whose last block is not final: flushed but not
// finished, as a container cut short at a block boundary would be.
Bytes unfinished_deflate_data(const Bytes& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(data.size() + data.size() / 100 + 64);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

Bytes adler_of(const Bytes& data) {
  const uLong adler = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  return {static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
          static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CompressStream, EmptySourceGivesTheDataOfEmptyStream) {
  std::FILE* source = stream_with({});
  std::FILE* destination = std::tmpfile();
  EXPECT_EQ(compress_stream(source, destination, 9, 0), CodecStatus::Ok);
  // zlib's stream for empty data is 78 DA 03 00 00 00 00 01.
  EXPECT_EQ(contents_of(destination), (Bytes{0x03, 0x00}));
  std::fclose(source);
  std::fclose(destination);
}

TEST(CompressStream, MatchesZlibAndRoundTripsAroundChunkBoundaries) {
  const std::size_t sizes[] = {1,
                               CHUNK_SIZE - 1,
                               CHUNK_SIZE,
                               CHUNK_SIZE + 1,
                               2 * CHUNK_SIZE,
                               3 * CHUNK_SIZE + 7,
                               6 * CHUNK_SIZE};
  for (std::size_t size : sizes) {
    for (const Bytes& data : {random_bytes(size, 7), text_like_bytes(size), Bytes(size, 0)}) {
      std::FILE* source = stream_with(data);
      std::FILE* destination = std::tmpfile();
      PipeOutcome outcome;
      ASSERT_EQ(compress_stream(source, destination, 9, size, &outcome), CodecStatus::Ok) << size;
      const Bytes stream = contents_of(destination);
      // Exactly the bytes between the wrapped stream's header and check value.
      EXPECT_EQ(stream, deflate_data(data)) << size;
      EXPECT_EQ(outcome.bytes_out, stream.size());

      const Decoded back = decode(stream, FRAMING_RAW_DEFLATE);
      EXPECT_EQ(back.status, CodecStatus::Ok) << size;
      EXPECT_EQ(back.output, data) << size;
      std::fclose(source);
      std::fclose(destination);
    }
  }
}

TEST(CompressStream, RefusesALevelOutsideZlibsRange) {
  for (int level : {10, -2, 42}) {
    std::FILE* source = stream_with(bytes_of("data"));
    std::FILE* destination = std::tmpfile();
    EXPECT_EQ(compress_stream(source, destination, level, 4), CodecStatus::SetupFailed) << level;
    EXPECT_TRUE(contents_of(destination).empty());
    std::fclose(source);
    std::fclose(destination);
  }
}

TEST(CompressStream, EachCallIsAFreshStreamWhateverCameBefore) {
  // A run packs file after file: a call after one at another level, after a
  // refused level and after a failed read must still give zlib's own bytes.
  const Bytes data = text_like_bytes(CHUNK_SIZE + 99);
  ScratchDir dir;
  struct Step {
    int level;
    bool unreadable;  // the source is a folder, so the read fails mid-way
  };
  const Step steps[] = {{9, false}, {1, false}, {9, false}, {42, false},
                        {9, true},  {9, false}, {6, false}, {9, false}};
  for (const Step& step : steps) {
    std::FILE* source = step.unreadable ? std::fopen(dir.path().c_str(), "rb") : stream_with(data);
    ASSERT_NE(source, nullptr);
    std::FILE* destination = std::tmpfile();
    const CodecStatus status = compress_stream(source, destination, step.level, data.size());
    if (step.unreadable) {
      EXPECT_EQ(status, CodecStatus::ReadFailed);
    } else if (step.level > 9) {
      EXPECT_EQ(status, CodecStatus::SetupFailed);
    } else {
      EXPECT_EQ(status, CodecStatus::Ok) << step.level;
      const Bytes wrapped = zlib_compress(data, step.level);
      EXPECT_EQ(contents_of(destination), Bytes(wrapped.begin() + 2, wrapped.end() - 4))
          << step.level;
    }
    std::fclose(source);
    std::fclose(destination);
  }
}

TEST(CompressStream, ReportsWhichFileFailed) {
  ScratchDir dir;
  std::FILE* unreadable = std::fopen(dir.path().c_str(), "rb");  // a directory: reads fail
  ASSERT_NE(unreadable, nullptr);
  std::FILE* destination = std::tmpfile();
  PipeOutcome outcome;
  EXPECT_EQ(compress_stream(unreadable, destination, 9, 10, &outcome), CodecStatus::ReadFailed);
  EXPECT_EQ(outcome.error_number, EISDIR);
  EXPECT_TRUE(contents_of(destination).empty());
  std::fclose(unreadable);
  std::fclose(destination);

  std::FILE* source = stream_with(random_bytes(4 * CHUNK_SIZE, 3));
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(compress_stream(source, full, 9, 4 * CHUNK_SIZE, &outcome), CodecStatus::WriteFailed);
  EXPECT_EQ(outcome.error_number, ENOSPC);
  std::fclose(source);
  std::fclose(full);
}

TEST(CompressStream, ReadsExactlyTheCountAndFailsOnAnEarlyEnd) {
  const Bytes data = text_like_bytes(2 * CHUNK_SIZE + 3);
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, CHUNK_SIZE, data.size()}) {
    std::FILE* source = stream_with(data);
    std::FILE* destination = std::tmpfile();
    EXPECT_EQ(compress_stream(source, destination, 9, count), CodecStatus::Ok) << count;
    EXPECT_EQ(std::ftell(source), static_cast<long>(count));  // nothing read beyond it
    EXPECT_EQ(contents_of(destination),
              deflate_data(Bytes(data.begin(), data.begin() + static_cast<long>(count))));
    std::fclose(source);
    std::fclose(destination);
  }
  std::FILE* source = stream_with(data);
  std::FILE* destination = std::tmpfile();
  PipeOutcome outcome;
  EXPECT_EQ(compress_stream(source, destination, 9, data.size() + 1, &outcome),
            CodecStatus::ReadFailed);
  EXPECT_EQ(outcome.error_number, 0);
  std::fclose(source);
  std::fclose(destination);
}

TEST(DecompressStream, EmptySourceIsIncomplete) {
  for (StreamFraming framing : {FRAMING_ZLIB, FRAMING_RAW_DEFLATE}) {
    const Decoded result = decode({}, framing);
    EXPECT_EQ(result.status, CodecStatus::DataError);
    EXPECT_TRUE(result.output.empty());
  }
}

TEST(DecompressStream, ContainerDataEndsWithItsFinalBlock) {
  // Sizes on both sides of the chunk size, data made of many blocks, and
  // data that expands a lot, so that single input chunks fill the output
  // buffer many times.
  const Bytes samples[] = {Bytes{},
                           bytes_of("x"),
                           text_like_bytes(CHUNK_SIZE - 1),
                           random_bytes(CHUNK_SIZE, 1),
                           random_bytes(CHUNK_SIZE + 1, 2),
                           random_bytes(3 * CHUNK_SIZE + 5, 4),
                           text_like_bytes(5 * CHUNK_SIZE),
                           Bytes(8 * CHUNK_SIZE, 0)};
  for (const Bytes& data : samples) {
    const Decoded result = decode(deflate_data(data), FRAMING_RAW_DEFLATE);
    EXPECT_EQ(result.status, CodecStatus::Ok) << data.size();
    EXPECT_EQ(result.output, data) << data.size();
  }
}

TEST(DecompressStream, WhatFollowsContainerDataIsNeverRead) {
  const Bytes data = random_bytes(2 * CHUNK_SIZE + 100, 9);
  const Bytes body = deflate_data(data);
  struct Case {
    const char* what;
    Bytes trailer;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one byte", {0x00}},
      {"three bytes", {0xAB, 0xCD, 0xEF}},
      {"four zero bytes of padding", Bytes(4, 0)},
      {"a ROM's worth of padding", Bytes(3 * CHUNK_SIZE, 0xFF)},
      {"the check value of its zlib stream", adler_of(data)},
      {"garbage that is no DEFLATE data", bytes_of("\x07\xFF not deflate")},
  };
  for (const auto& c : cases) {
    const Decoded result = decode(concat(body, c.trailer), FRAMING_RAW_DEFLATE);
    EXPECT_EQ(result.status, CodecStatus::Ok) << c.what;
    EXPECT_EQ(result.output, data) << c.what;
  }
}

TEST(DecompressStream, ContainerDataWithoutItsFinalBlockEndIsIncomplete) {
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE);
  const Bytes body = deflate_data(data);
  struct Case {
    const char* what;
    Bytes deflate;
  };
  const Case cases[] = {
      {"one byte short of the final block's end", Bytes(body.begin(), body.end() - 1)},
      {"ends after a block that is not final", unfinished_deflate_data(data)},
  };
  for (const auto& c : cases) {
    const Decoded result = decode(c.deflate, FRAMING_RAW_DEFLATE);
    EXPECT_EQ(result.status, CodecStatus::DataError) << c.what;
    ASSERT_LE(result.output.size(), data.size()) << c.what;
    EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), data.begin())) << c.what;
  }
  // A flushed stream has handed over all of its data, only its end is missing.
  EXPECT_EQ(decode(unfinished_deflate_data(data), FRAMING_RAW_DEFLATE).output, data);
}

TEST(DecompressStream, WhatFollowsAZlibStreamsDataDecidesTheStatusNeverTheOutput) {
  // The check value is what makes a zlib stream whole; bytes in its place
  // that are too few or wrong are a data error, but the data stays written.
  const Bytes data = random_bytes(2 * CHUNK_SIZE + 100, 9);
  const Bytes body = concat({0x78, 0xDA}, deflate_data(data));
  struct Case {
    const char* what;
    Bytes trailer;
    CodecStatus status;
  };
  const Case cases[] = {
      {"nothing", {}, CodecStatus::DataError},
      {"three bytes", {0xAB, 0xCD, 0xEF}, CodecStatus::DataError},
      {"four zero bytes", Bytes(4, 0), CodecStatus::DataError},
      {"the check value", adler_of(data), CodecStatus::Ok},
      {"the check value and more", concat(adler_of(data), Bytes(100, 0x55)), CodecStatus::Ok},
  };
  for (const auto& c : cases) {
    const Decoded result = decode(concat(body, c.trailer));
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.output, data) << c.what;
  }
}

TEST(DecompressStream, PrefixBytesComeFirst) {
  // The two bytes that recognised a zlib stream are handed over, not reread.
  const Bytes data = text_like_bytes(CHUNK_SIZE + 3);
  const Bytes stream = zlib_compress(data);
  std::FILE* source = stream_with(Bytes(stream.begin() + 2, stream.end()));
  std::FILE* destination = std::tmpfile();
  PrefixedSource prefixed;
  prefixed.stream = source;
  prefixed.prefix[0] = stream[0];
  prefixed.prefix[1] = stream[1];
  prefixed.prefix_length = 2;
  EXPECT_EQ(decompress_stream(prefixed, destination), CodecStatus::Ok);
  EXPECT_EQ(contents_of(destination), data);
  std::fclose(source);
  std::fclose(destination);
}

TEST(DecompressStream, StreamCutShortKeepsWhatDecodes) {
  const Bytes data = text_like_bytes(4 * CHUNK_SIZE);
  const Bytes stream = zlib_compress(data);
  const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  const Decoded result = decode(cut);
  EXPECT_EQ(result.status, CodecStatus::DataError);
  ASSERT_LT(result.output.size(), data.size());
  EXPECT_GT(result.output.size(), 0u);
  EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), data.begin()));
}

TEST(DecompressStream, BadHeadersAndBadBlocksAreDataErrors) {
  // 0x78 0xBB: a valid header check with the preset-dictionary flag set.
  ASSERT_EQ((0x78 * 256 + 0xBB) % 31, 0);
  const Decoded dictionary = decode({0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00});
  EXPECT_EQ(dictionary.status, CodecStatus::DataError);
  EXPECT_TRUE(dictionary.output.empty());

  // Block type 3 does not exist.
  const Decoded bad_block = decode({0x78, 0xDA, 0x07, 0x00, 0x00});
  EXPECT_EQ(bad_block.status, CodecStatus::DataError);
  EXPECT_EQ(decode({0x07, 0x00, 0x00}, FRAMING_RAW_DEFLATE).status, CodecStatus::DataError);

  const Decoded not_zlib = decode(bytes_of("plain text, not compressed"));
  EXPECT_EQ(not_zlib.status, CodecStatus::DataError);
  EXPECT_TRUE(not_zlib.output.empty());
}

// Damaged streams on which a decoder once claimed more output than it
// wrote. Whatever the decoder, the bytes handed over are the ones its output
// pointer shows as written: the count matches the file, and never more than
// the room one call is given.
TEST(DecompressStream, DamagedStreamsNeverHandOverMoreThanWasDecoded) {
  struct Row {
    const char* what;
    Bytes input;
    StreamFraming framing;
  };
  // The DEFLATE data of a 1173 container on which ISA-L returned with its
  // counters wrapped (avail_out 2^32-7) after writing 261,877 bytes.
  Bytes counters_wrapped = {0xed, 0xc1, 0x31, 0x01, 0x00, 0x00, 0x00, 0xc2,
                            0xa0, 0xf5, 0x4f, 0x6d, 0x06, 0x7f, 0xb0, 0xa0};
  counters_wrapped.resize(counters_wrapped.size() + 253, 0x00);
  const Bytes tail = {0x2a, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x64, 0x69, 0x73, 0x00, 0x00, 0x00, 0x2a, 0x03};
  counters_wrapped.insert(counters_wrapped.end(), tail.begin(), tail.end());
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE);
  Bytes flipped = deflate_data(data);
  flipped[flipped.size() / 2] ^= 0x5A;
  const Row rows[] = {
      {"counters wrapped past zero", counters_wrapped, FRAMING_RAW_DEFLATE},
      {"a bit flipped half way", flipped, FRAMING_RAW_DEFLATE},
      {"a distance before the start", {0x03, 0x02, 0x00}, FRAMING_RAW_DEFLATE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Decoded result = decode(row.input, row.framing);
    EXPECT_EQ(result.status, CodecStatus::DataError);
    EXPECT_EQ(result.outcome.bytes_out, result.output.size());
    if (row.input.size() < 1024) {
      // A short input's fault shows within the first call's room.
      EXPECT_LE(result.output.size(), CHUNK_SIZE);
    }
  }
}

TEST(DecompressStream, AZlibHeaderIsJudgedAsZlibJudgesIt) {
  // Every decoder takes and refuses the headers zlib does, whatever its own
  // header reader would allow: a window above 32 KiB above all.
  const Bytes data = bytes_of("header under test, header under test");
  const Bytes body = concat(deflate_data(data), adler_of(data));
  struct Case {
    const char* what;
    unsigned char first, second;
    CodecStatus status;
  };
  const Case cases[] = {
      {"78 DA, level 9", 0x78, 0xDA, CodecStatus::Ok},
      {"78 9C, the default level", 0x78, 0x9C, CodecStatus::Ok},
      {"08 1D, a 256-byte window", 0x08, 0x1D, CodecStatus::Ok},
      {"88 1C, a 64 KiB window", 0x88, 0x1C, CodecStatus::DataError},
      {"F8 00, an 8 MiB window", 0xF8, 0x00, CodecStatus::DataError},
      {"77 09, method 7", 0x77, 0x09, CodecStatus::DataError},
      {"78 DB, wrong check bits", 0x78, 0xDB, CodecStatus::DataError},
      {"78 BB, a preset dictionary", 0x78, 0xBB, CodecStatus::DataError},
  };
  for (const Case& c : cases) {
    ASSERT_EQ((c.first * 256 + c.second) % 31 == 0, c.second != 0xDB) << c.what;
    const Decoded result = decode(concat({c.first, c.second}, body));
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.output, c.status == CodecStatus::Ok ? data : Bytes{}) << c.what;
  }
  // A header cut short is incomplete, and so is a lone first byte.
  EXPECT_EQ(decode({0x78}).status, CodecStatus::DataError);
}

TEST(DecompressStream, DamageKeepsEverythingBeforeTheFaultyBlock) {
  // Blocks that end before the damage are decoded and written in full by
  // every decoder; only inside the faulty block may decoders differ.
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE + 17);
  const Bytes good = unfinished_deflate_data(data);
  struct Case {
    const char* what;
    Bytes damage;
  };
  const Case cases[] = {
      {"a final block of type 3, which does not exist", {0x07, 0x00, 0x00, 0x00}},
      {"a stored block whose length check fails", {0x01, 0x10, 0x00, 0x10, 0x00, 'a', 'b'}},
      // Length 3, then distance code 30, which does not exist.
      {"a fixed block with an invalid distance code", {0x03, 0x3E, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    for (StreamFraming framing : {FRAMING_RAW_DEFLATE, FRAMING_ZLIB}) {
      const Bytes input = framing == FRAMING_ZLIB ? concat(concat({0x78, 0xDA}, good), c.damage)
                                                  : concat(good, c.damage);
      const Decoded result = decode(input, framing);
      EXPECT_EQ(result.status, CodecStatus::DataError) << c.what;
      ASSERT_GE(result.output.size(), data.size()) << c.what;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), result.output.begin())) << c.what;
    }
  }
}

TEST(DecompressStream, EachCallStartsAfreshAfterWhateverCameBefore) {
  // A run unpacks file after file with the same decoder: a damaged stream, a
  // zlib stream left waiting for its check value, a stream of the other
  // framing or a pack between must leave nothing behind for the next call.
  const Bytes data = random_bytes(CHUNK_SIZE + 5, 21);
  const Bytes raw = deflate_data(data);
  const Bytes wrapped = zlib_compress(data);
  struct Step {
    Bytes input;
    StreamFraming framing;
    CodecStatus status;
  };
  const Step steps[] = {
      {raw, FRAMING_RAW_DEFLATE, CodecStatus::Ok},
      {Bytes(raw.begin(), raw.begin() + 1000), FRAMING_RAW_DEFLATE, CodecStatus::DataError},
      {raw, FRAMING_RAW_DEFLATE, CodecStatus::Ok},
      {Bytes(wrapped.begin(), wrapped.end() - 2), FRAMING_ZLIB, CodecStatus::DataError},
      {wrapped, FRAMING_ZLIB, CodecStatus::Ok},
      {{0x88, 0x1C}, FRAMING_ZLIB, CodecStatus::DataError},
      {raw, FRAMING_RAW_DEFLATE, CodecStatus::Ok},
      {wrapped, FRAMING_ZLIB, CodecStatus::Ok},
  };
  for (std::size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Decoded result = decode(steps[i].input, steps[i].framing);
    EXPECT_EQ(result.status, steps[i].status) << "step " << i;
    if (steps[i].status == CodecStatus::Ok) {
      EXPECT_EQ(result.output, data) << "step " << i;
    }
    if (i == 3) {
      std::FILE* source = stream_with(data);
      std::FILE* destination = std::tmpfile();
      EXPECT_EQ(compress_stream(source, destination, 9, data.size()), CodecStatus::Ok);
      std::fclose(source);
      std::fclose(destination);
    }
  }
}

TEST(DecompressStream, CorruptCheckValueIsADataErrorAfterTheWholeOutput) {
  const Bytes data = random_bytes(CHUNK_SIZE * 2, 5);
  Bytes stream = zlib_compress(data);
  stream.back() ^= 0x01;
  const Decoded result = decode(stream);
  EXPECT_EQ(result.status, CodecStatus::DataError);
  EXPECT_EQ(result.output, data);
}

TEST(DecompressStream, ReportsWhichFileFailed) {
  ScratchDir dir;
  std::FILE* unreadable = std::fopen(dir.path().c_str(), "rb");
  ASSERT_NE(unreadable, nullptr);
  std::FILE* destination = std::tmpfile();
  PipeOutcome outcome;
  EXPECT_EQ(decompress_stream(whole_stream(unreadable), destination, &outcome),
            CodecStatus::ReadFailed);
  EXPECT_EQ(outcome.error_number, EISDIR);
  std::fclose(unreadable);
  std::fclose(destination);

  std::FILE* source = stream_with(zlib_compress(random_bytes(4 * CHUNK_SIZE, 8)));
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(decompress_stream(whole_stream(source), full, &outcome), CodecStatus::WriteFailed);
  EXPECT_EQ(outcome.error_number, ENOSPC);
  std::fclose(source);
  std::fclose(full);
}

TEST(DecompressStream, WritesAfterWhatIsAlreadyInTheDestination) {
  std::FILE* source = stream_with(zlib_compress(bytes_of("payload")));
  std::FILE* destination = stream_with(bytes_of("kept:"));
  std::fseek(destination, 0, SEEK_END);
  EXPECT_EQ(decompress_stream(whole_stream(source), destination), CodecStatus::Ok);
  EXPECT_EQ(contents_of(destination), bytes_of("kept:payload"));
  std::fclose(source);
  std::fclose(destination);
}

}  // namespace
