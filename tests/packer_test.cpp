// The packer: exact container bytes, the lengths it reports, the 1173
// length field, exactly the measured length packed, failures that must not
// pass for success; and the dialogue's statistics line made from them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "codec/stream_pipes.h"
#include "dialogue/pack_statistics.h"
#include "format/formats.h"
#include "pack/packer.h"
#include "test_support.h"

namespace {

// One run's outcome: the bytes that reached the destination beside the lengths and failure the
// packer reports, so a test can hold one against the other.
struct Packed {
  Bytes container;
  PackResult result;
};

// Packs @p length bytes of @p data (all of it by default) into a scratch file.
Packed pack(const Bytes& data, Mode target, std::size_t length = SIZE_MAX) {
  std::FILE* source = stream_with(data);
  std::FILE* destination = std::tmpfile();
  Packed packed;
  // SIZE_MAX stands for the whole of the data. An explicit length goes through unchanged, even one
  // larger than the data, which is how a test makes the source end too early.
  packed.result =
      pack_game_file(source, length == SIZE_MAX ? data.size() : length, destination, target);
  // Read back before the close, since closing a tmpfile() deletes it.
  packed.container = contents_of(destination);
  std::fclose(destination);
  std::fclose(source);
  return packed;
}

// What the container must hold: zlib's own level-9 DEFLATE bytes behind the
// game header, without the check value.
Bytes expected_container(const Bytes& data, Mode target) {
  return make_container(data, target == Mode::MODE_PACK_1172 ? 0x72 : 0x73);
}

TEST(PackGameFile, EmptySourceGivesTheShortestContainers) {
  const Packed p1172 = pack({}, Mode::MODE_PACK_1172);
  // DEFLATE turns empty data into 03 00, so a 1172 container is two header bytes and two data
  // bytes. The reported length is that of zlib's whole stream: 2 header + 2 data + 4 check value =
  // 8.
  EXPECT_EQ(p1172.container, (Bytes{0x11, 0x72, 0x03, 0x00}));
  EXPECT_TRUE(p1172.result.packed());
  EXPECT_EQ(p1172.result.compressed_length(), 8u);

  const Packed p1173 = pack({}, Mode::MODE_PACK_1173);
  // Three length bytes, zero here, stand between 11 73 and the data. They count in the reported
  // length too: 7 container bytes + 4 = 11.
  EXPECT_EQ(p1173.container, (Bytes{0x11, 0x73, 0x00, 0x00, 0x00, 0x03, 0x00}));
  EXPECT_TRUE(p1173.result.packed());
  EXPECT_EQ(p1173.result.compressed_length(), 11u);
}

TEST(PackGameFile, OneByteSource) {
  const Packed p1172 = pack(bytes_of("A"), Mode::MODE_PACK_1172);
  EXPECT_EQ(p1172.container, expected_container(bytes_of("A"), Mode::MODE_PACK_1172));
  // "A" becomes three bytes of DEFLATE data behind the two header bytes; the 1173 form below adds
  // its length field and reaches 8.
  EXPECT_EQ(p1172.container.size(), 5u);
  EXPECT_EQ(p1172.result.compressed_length(), 9u);  // zlib's whole stream for one byte

  const Packed p1173 = pack(bytes_of("A"), Mode::MODE_PACK_1173);
  EXPECT_EQ(p1173.container, expected_container(bytes_of("A"), Mode::MODE_PACK_1173));
  EXPECT_EQ(p1173.container.size(), 8u);
  EXPECT_EQ(p1173.result.compressed_length(), 12u);
}

TEST(PackGameFile, HoldsZlibsLevelNineBytesAcrossChunkSizes) {
  // The sizes sit just below, on and just above a chunk boundary, and the last leaves a partial
  // third chunk, where a lost or repeated chunk would show.
  for (std::size_t size :
       {std::size_t{100}, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1, 2 * CHUNK_SIZE + 3}) {
    for (const Bytes& data : {random_bytes(size, 11), text_like_bytes(size)}) {
      for (Mode target : {Mode::MODE_PACK_1172, Mode::MODE_PACK_1173}) {
        const Packed packed = pack(data, target);
        EXPECT_TRUE(packed.result.packed()) << size;
        EXPECT_EQ(packed.container, expected_container(data, target)) << size;
        // The written count takes in the game header, not only the DEFLATE data.
        EXPECT_EQ(packed.result.written, packed.container.size());
        EXPECT_EQ(packed.result.source_length, size);
        // C counts the zlib header and the check value that a container lacks.
        EXPECT_EQ(packed.result.compressed_length(), packed.container.size() + 4);
      }
    }
  }
}

TEST(PackGameFile, LengthFieldKeepsTheLow24Bits) {
  struct Case {
    std::size_t length;
    Bytes field;
    bool truncated;
  };
  // The field is big-endian and holds the length modulo 2^24. 0xFFFFFF is the largest length that
  // fits; 2^24 wraps to 00 00 00, the same field an empty source gets; 2^24 + 5 is 0x1000005 and
  // leaves 00 00 05.
  const Case cases[] = {
      {(1u << 24) - 1, {0xFF, 0xFF, 0xFF}, false},
      {1u << 24, {0x00, 0x00, 0x00}, true},
      {(1u << 24) + 5, {0x00, 0x00, 0x05}, true},
  };
  for (const auto& c : cases) {
    const Packed packed = pack(Bytes(c.length, 0), Mode::MODE_PACK_1173);
    // Stops the test here if the container is too short, because the iterators below would
    // otherwise run past its end.
    ASSERT_GE(packed.container.size(), 5u);
    EXPECT_EQ(Bytes(packed.container.begin() + 2, packed.container.begin() + 5), c.field)
        << c.length;
    EXPECT_TRUE(packed.result.packed()) << c.length;  // whole all the same
    EXPECT_EQ(packed.result.source_length, c.length);
    EXPECT_EQ(length_field_truncated(Mode::MODE_PACK_1173, c.length), c.truncated);
  }
  // A 1172 file has no length field to cut short.
  EXPECT_FALSE(length_field_truncated(Mode::MODE_PACK_1172, std::size_t{1} << 24));
}

TEST(PackGameFile, PacksExactlyTheMeasuredLength) {
  // The measured length ends five bytes into the second of more than three chunks, so a packer
  // that read by whole chunks, or to the end of the file, would give other bytes.
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE + 9);
  // Bytes beyond the measured length are not packed...
  const std::size_t measured = CHUNK_SIZE + 5;
  const Packed shorter = pack(data, Mode::MODE_PACK_1172, measured);
  EXPECT_TRUE(shorter.result.packed());
  EXPECT_EQ(shorter.container,
            expected_container(Bytes(data.begin(), data.begin() + measured), Mode::MODE_PACK_1172));
  // ...and a source that ends before it fails, with no error of its own.
  const Packed longer = pack(data, Mode::MODE_PACK_1173, data.size() + 1);
  EXPECT_FALSE(longer.result.packed());
  EXPECT_EQ(longer.result.failure, PACK_FAILURE_SOURCE);
  // Zero tells an early end from a read error, which carries an errno value such as the EBADF in
  // the next test.
  EXPECT_EQ(longer.result.error_number, 0);
}

// --smallest: the whole source read into memory, the smallest packer's
// bytes behind the game header, and the same failures as level 9.
TEST(PackGameFile, SmallestChoiceWritesTheSmallestPackersContainer) {
  const Bytes data = text_like_bytes(30007);
  const std::size_t measured = 20003;  // bytes beyond are not packed
  struct Case {
    Bytes source;
    std::size_t measured;
  };
  const Case cases[] = {{{}, 0}, {random_bytes(5000, 4), 5000}, {data, measured}};
  for (const Case& c : cases) {
    const Bytes packed_data(c.source.begin(), c.source.begin() + static_cast<long>(c.measured));
    const SmallestDeflate smallest = smallest_deflate(packed_data);
    for (Mode target : {Mode::MODE_PACK_1172, Mode::MODE_PACK_1173}) {
      std::FILE* source = stream_with(c.source);
      std::FILE* destination = std::tmpfile();
      const PackResult result =
          pack_game_file(source, packed_data.size(), destination, target, PACK_CHOICE_SMALLEST);
      const Bytes container = contents_of(destination);
      std::fclose(destination);
      std::fclose(source);
      Bytes expected = expected_container(packed_data, target);
      expected.resize(target == Mode::MODE_PACK_1172 ? 2 : 5);
      expected.insert(expected.end(), smallest.raw.begin(), smallest.raw.end());
      EXPECT_TRUE(result.packed()) << packed_data.size();
      EXPECT_EQ(container, expected) << packed_data.size();
      EXPECT_EQ(pack_method_name(result.method), smallest.packer) << packed_data.size();
      EXPECT_EQ(result.written, container.size());
      EXPECT_EQ(result.source_length, packed_data.size());
      EXPECT_LE(container.size(), expected_container(packed_data, target).size());
    }
  }
  // A source that ends before its measured length fails, with no error of its own.
  std::FILE* source = stream_with(data);
  std::FILE* destination = std::tmpfile();
  const PackResult longer = pack_game_file(source, data.size() + 1, destination,
                                           Mode::MODE_PACK_1172, PACK_CHOICE_SMALLEST);
  EXPECT_EQ(longer.failure, PACK_FAILURE_SOURCE);
  EXPECT_EQ(longer.error_number, 0);
  EXPECT_EQ(contents_of(destination), Bytes());  // nothing is written before all is read
  std::fclose(destination);
  std::fclose(source);
}

// --smallest is the smallest of every packer: one without memory fails the
// file, though the others packed it.
TEST(PackGameFile, SmallestChoiceFailsWhenAPackerHasNoMemory) {
  const Bytes data = text_like_bytes(20000);
  const LibdeflateWithoutMemory failing;
  std::FILE* source = stream_with(data);
  std::FILE* destination = std::tmpfile();
  const PackResult result =
      pack_game_file(source, data.size(), destination, Mode::MODE_PACK_1172, PACK_CHOICE_SMALLEST);
  EXPECT_EQ(result.failure, PACK_FAILURE_MEMORY);
  EXPECT_EQ(contents_of(destination), Bytes());
  std::fclose(destination);
  std::fclose(source);
}

TEST(PackGameFile, FailuresNameTheSideThatFailed) {
  ScratchDir dir;
  const std::string path = dir.file("file");
  write_file(path, bytes_of("some data"));
  for (PackChoice choice : {PACK_CHOICE_LEVEL_9, PACK_CHOICE_SMALLEST}) {
    {
      std::FILE* source = std::fopen(path.c_str(), "ab");  // reads fail
      std::FILE* destination = std::tmpfile();
      const PackResult result =
          pack_game_file(source, 9, destination, Mode::MODE_PACK_1172, choice);
      EXPECT_EQ(result.failure, PACK_FAILURE_SOURCE) << choice;
      EXPECT_EQ(result.error_number, EBADF) << choice;
      std::fclose(destination);
      std::fclose(source);
    }
    for (Mode target : {Mode::MODE_PACK_1172, Mode::MODE_PACK_1173}) {
      std::FILE* source = stream_with(random_bytes(100000, 2));
      std::FILE* destination = std::fopen(path.c_str(), "rb");  // writes fail
      std::setvbuf(destination, nullptr, _IONBF, 0);
      const PackResult result = pack_game_file(source, 100000, destination, target, choice);
      EXPECT_EQ(result.failure, PACK_FAILURE_DESTINATION) << choice;
      EXPECT_EQ(result.error_number, EBADF) << choice;
      std::fclose(destination);
      std::fclose(source);
    }
  }
}

TEST(PackGameFile, PrintsNothing) {
  ScratchDir dir;
  const std::string path = dir.file("file");
  write_file(path, bytes_of("some data"));
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = stream_with(random_bytes(100000, 3));
    std::FILE* destination = std::tmpfile();
    pack_game_file(source, 100000, destination, Mode::MODE_PACK_1173);
    std::FILE* unreadable = std::fopen(path.c_str(), "ab");
    pack_game_file(unreadable, 9, destination, Mode::MODE_PACK_1172);
    pack_game_file(unreadable, 9, destination, Mode::MODE_PACK_1173, PACK_CHOICE_SMALLEST);
    std::rewind(source);
    pack_game_file(source, 100000, destination, Mode::MODE_PACK_1172, PACK_CHOICE_SMALLEST);
    std::fflush(nullptr);
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
}

TEST(PackStatistics, RendersLengthsInHexAndThePercentage) {
  struct Case {
    std::uint64_t source;
    std::uint64_t compressed;
    const char* line;
  };
  // Lengths are in hex, the percentage in decimal, cut to a whole number and padded to three
  // places: 16 * 100 / 255 = 6.27 gives "  6%". Wider values are not cut, as 1000 * 100 / 3 gives
  // 33333%. An empty source gives 0% rather than a division by zero, and 0x100000000 needs more
  // than 32 bits. The last four rows use the lengths the packer reports for one byte and for none.
  const Case cases[] = {
      {255, 16, "\nFF byte file compressed to 10\n  6% compression"},
      {50000000, 50000000, "\n2FAF080 byte file compressed to 2FAF080\n100% compression"},
      {0x100000000ull, 0x80000000ull,
       "\n100000000 byte file compressed to 80000000\n 50% compression"},
      {3, 1000, "\n3 byte file compressed to 3E8\n33333% compression"},
      {1, 9, "\n1 byte file compressed to 9\n900% compression"},
      {1, 12, "\n1 byte file compressed to C\n1200% compression"},
      {0, 8, "\n0 byte file compressed to 8\n  0% compression"},
      {0, 11, "\n0 byte file compressed to B\n  0% compression"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_in_child([&] { print_pack_statistics(c.source, c.compressed); }).out, c.line);
  }
}

}  // namespace
