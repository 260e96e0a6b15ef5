// Recognition by the first bytes, reader preparation, modes and the packing
// header: the rules every other layer leans on.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "format/formats.h"
#include "format/offset_text.h"

namespace {

// Feeds small byte arrays and mode values straight to the format functions and compares what comes
// back, without opening a file or starting the tool. Recognition and the packing header are driven
// by tables of cases, and the reader and mode rules by single expectations. The tests share no
// state, so their order does not matter.
struct RecognitionCase {
  std::vector<unsigned char> first_bytes;
  InputKind kind;
};

// The length counts as much as the bytes: 0x11 alone must stay plain although it begins both game
// marks. For the empty case data() may be null, so the length 0 has to be enough for an answer.
TEST(Recognition, FirstTwoBytesDecideTheKind) {
  const RecognitionCase cases[] = {
      {{0x11, 0x72}, KIND_1172},
      {{0x11, 0x73}, KIND_1173},
      {{0x78, 0xDA}, KIND_ZLIB},
      {{0x11, 0x72, 0xFF}, KIND_1172},  // nothing past two bytes is examined
      {{}, KIND_PLAIN},
      {{0x11}, KIND_PLAIN},
      {{0x78}, KIND_PLAIN},
      {{0x72, 0x11}, KIND_PLAIN},
      {{0x73, 0x11}, KIND_PLAIN},
      {{0xDA, 0x78}, KIND_PLAIN},
      {{0x78, 0x9C}, KIND_PLAIN},  // zlib's default level is not recognised
      {{0x78, 0x01}, KIND_PLAIN},
      {{0x11, 0x74}, KIND_PLAIN},
      {{0x00, 0x00}, KIND_PLAIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_input(c.first_bytes.data(), c.first_bytes.size()), c.kind)
        << "case with " << c.first_bytes.size() << " bytes";
  }
}

TEST(Recognition, ContainersAreRawDeflateBehindTheirGameHeader) {
  EXPECT_EQ(describe(KIND_1172).game_header_length, 2u);
  EXPECT_EQ(describe(KIND_1172).framing, FRAMING_RAW_DEFLATE);
  EXPECT_EQ(describe(KIND_1173).game_header_length, 5u);
  EXPECT_EQ(describe(KIND_1173).framing, FRAMING_RAW_DEFLATE);
  EXPECT_EQ(describe(KIND_ZLIB).game_header_length, 0u);
  EXPECT_EQ(describe(KIND_ZLIB).framing, FRAMING_ZLIB);
  EXPECT_EQ(describe(KIND_PLAIN).framing, FRAMING_ZLIB);  // key 0 reads a zlib stream
}

// What every layer reads of a format: its description, once.
TEST(Descriptions, EachFormatOnce) {
  struct DescriptionCase {
    InputKind kind;
    const char* name;
    std::size_t deflate_start;
    std::size_t least_length;
    std::uint64_t longest;  // the most its length field holds; 0: no field
  };
  const DescriptionCase cases[] = {
      {KIND_1172, "1172", 2, 3, 0},
      {KIND_1173, "1173", 5, 6, (std::uint64_t{1} << 24) - 1},
      {KIND_ZLIB, "zlib", 2, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatDescription& format = describe(c.kind);
    EXPECT_EQ(format.kind, c.kind);
    EXPECT_STREQ(format.name, c.name);
    EXPECT_EQ(format.deflate_start(), c.deflate_start);
    EXPECT_EQ(format.least_length(), c.least_length);
    EXPECT_EQ(classify_input(format.signature, SIGNATURE_LENGTH), c.kind);
    InputKind named = KIND_PLAIN;
    ASSERT_TRUE(format_named(c.name, named));
    EXPECT_EQ(named, c.kind);
    if (c.longest != 0) {
      EXPECT_TRUE(format.length_fits(c.longest));
      EXPECT_FALSE(format.length_fits(c.longest + 1));
    } else {
      EXPECT_TRUE(format.length_fits(std::uint64_t{1} << 40));
    }
    // The header in front of the DEFLATE data: the signature, then the
    // length field's low bits.
    unsigned char header[MAX_GAME_HEADER_LENGTH] = {};
    ASSERT_EQ(format_header(format, 0x123456, header), c.deflate_start);
    EXPECT_EQ(header[0], format.signature[0]);
    EXPECT_EQ(header[1], format.signature[1]);
    if (format.length_field_bytes > 0) {
      EXPECT_EQ(length_field_of(format, header), 0x123456u);
    }
  }
  InputKind unchanged = KIND_1172;
  EXPECT_FALSE(format_named("plain", unchanged));
  EXPECT_FALSE(format_named("1174", unchanged));
  EXPECT_EQ(unchanged, KIND_1172);
  EXPECT_STREQ(format_names_text(), "1172, 1173 or zlib");
  // The menu's keys and the packing modes lead to the formats that pack.
  ASSERT_NE(format_packed_with_key('2'), nullptr);
  ASSERT_NE(format_packed_with_key('3'), nullptr);
  EXPECT_EQ(format_packed_with_key('2')->pack_mode, Mode::MODE_PACK_1172);
  EXPECT_EQ(format_packed_with_key('3')->pack_mode, Mode::MODE_PACK_1173);
  EXPECT_EQ(format_packed_with_key('0'), nullptr);
  EXPECT_EQ(format_packed_with_key(0), nullptr);
  EXPECT_EQ(format_packed_by(Mode::MODE_UNPACK), nullptr);
  EXPECT_EQ(format_packed_by(Mode::MODE_UNSET), nullptr);
}

TEST(Modes, KindsAndExtensions) {
  EXPECT_STREQ(mode_extension(Mode::MODE_PACK_1172), ".1172");
  EXPECT_STREQ(mode_extension(Mode::MODE_PACK_1173), ".1173");
  EXPECT_STREQ(mode_extension(Mode::MODE_UNPACK), ".bin");
  EXPECT_STREQ(mode_extension(Mode::MODE_UNSET), "");
  EXPECT_TRUE(mode_is_unpack(Mode::MODE_UNPACK));
  EXPECT_FALSE(mode_is_unpack(Mode::MODE_UNSET));
  EXPECT_FALSE(mode_is_unpack(Mode::MODE_PACK_1172));
  EXPECT_TRUE(mode_is_pack(Mode::MODE_PACK_1172));
  EXPECT_TRUE(mode_is_pack(Mode::MODE_PACK_1173));
  EXPECT_FALSE(mode_is_pack(Mode::MODE_UNSET));
  EXPECT_FALSE(mode_is_pack(Mode::MODE_UNPACK));
}

TEST(PackingHeader, LayoutsAndLengthField) {
  unsigned char header[MAX_GAME_HEADER_LENGTH] = {};
  ASSERT_EQ(game_header(Mode::MODE_PACK_1172, 12345, header), 2u);
  EXPECT_EQ(header[0], 0x11);
  EXPECT_EQ(header[1], 0x72);

  // The field holds the low 24 bits, highest byte first: 0x1234567890 keeps 56 78 90, and 2^24 + 5
  // keeps 00 00 05.
  struct LengthCase {
    std::uint64_t length;
    unsigned char field[3];
  };
  const LengthCase cases[] = {
      {0, {0x00, 0x00, 0x00}},
      {0x123456, {0x12, 0x34, 0x56}},
      {(1u << 24) - 1, {0xFF, 0xFF, 0xFF}},
      {1u << 24, {0x00, 0x00, 0x00}},
      {(1u << 24) + 5, {0x00, 0x00, 0x05}},
      {0x1234567890ull, {0x56, 0x78, 0x90}},
  };
  // One buffer serves all cases, so a byte left unwritten would still show the case before: 2^24
  // needs zeros right after FF FF FF.
  for (const auto& c : cases) {
    ASSERT_EQ(game_header(Mode::MODE_PACK_1173, c.length, header), 5u);
    EXPECT_EQ(header[0], 0x11);
    EXPECT_EQ(header[1], 0x73);
    EXPECT_EQ(header[2], c.field[0]) << c.length;
    EXPECT_EQ(header[3], c.field[1]) << c.length;
    EXPECT_EQ(header[4], c.field[2]) << c.length;
  }
}

// Every row, name and message writes an offset this one way: at least eight
// digits, upper case, and all of an offset past 4 GiB.
TEST(OffsetText, EightUpperCaseDigitsAtLeast) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0x00000000"},
      {0x1F400, "0x0001F400"},
      {0xFFFFFFFFull, "0xFFFFFFFF"},
      {0x100000000ull, "0x100000000"},
      {UINT64_MAX, "0xFFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offset_text(c.first), c.second);
  }
}

}  // namespace
