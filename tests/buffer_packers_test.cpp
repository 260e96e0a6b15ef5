// The packers on data in memory: each one's bytes are its library's own
// behind the header of the format asked for, every result decodes to the
// data; and the policy that picks among them: the order tried, level 9
// first or the smallest of all, ties going to the one tried first, zopfli
// left out above its input limit, a packer without memory losing nothing.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "pack/buffer_packers.h"
#include "pack/pack_policy.h"
#include "test_support.h"

namespace {

struct Input {
  const char* what;
  Bytes data;
};

std::vector<Input> inputs() {
  return {
      {"empty", {}},
      {"one byte", bytes_of("A")},
      {"repeated text", text_like_bytes(5000)},
      {"varied text", varied_text(30000, 7)},
      {"varied text, short", varied_text(700, 8)},
      {"random, past a stored block", random_bytes(70000, 5)},
      {"zeros", Bytes(100000, 0)},
  };
}

const InputKind FORMATS[] = {KIND_1172, KIND_1173, KIND_ZLIB};
// Every packer, in the order tried, as every_packing gives their data.
const PackMethod METHODS[] = {PACK_METHOD_ZLIB_9,        PACK_METHOD_ZLIB_9_FILTERED,
                              PACK_METHOD_ZLIB_9_RLE,    PACK_METHOD_ZLIB_9_HUFFMAN_ONLY,
                              PACK_METHOD_LIBDEFLATE_12, PACK_METHOD_ZOPFLI_15};

// The container of @p raw, made here from the format's own layout.
Bytes wrapped(InputKind format, const Bytes& data, const Bytes& raw) {
  Bytes container;
  switch (format) {
    case KIND_1172:
      container = {0x11, 0x72};
      break;
    case KIND_1173:
      container = {0x11, 0x73, static_cast<unsigned char>(data.size() >> 16),
                   static_cast<unsigned char>(data.size() >> 8),
                   static_cast<unsigned char>(data.size())};
      break;
    case KIND_ZLIB:
      container = {0x78, 0xDA};
      break;
    case KIND_PLAIN:
      break;
  }
  container.insert(container.end(), raw.begin(), raw.end());
  if (format == KIND_ZLIB) {
    const uLong adler = adler32(1, data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) {
      container.push_back(static_cast<unsigned char>(adler >> shift));
    }
  }
  return container;
}

std::size_t header_length(InputKind format) {
  return format == KIND_1173 ? 5 : 2;
}

// What a container of @p format decodes to, its zlib wrapper checked by
// zlib itself.
Bytes decoded(InputKind format, const Bytes& container) {
  if (format == KIND_ZLIB) {
    Bytes out(1 << 20);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, container.data(), container.size()), Z_OK);
    out.resize(length);
    return out;
  }
  return inflate_raw(
      Bytes(container.begin() + static_cast<long>(header_length(format)), container.end()));
}

TEST(BufferPackers, EachMakesItsLibrarysBytesBehindTheFormatsHeader) {
  for (const Input& input : inputs()) {
    const std::vector<SmallestDeflate> raw = every_packing(input.data);
    ASSERT_EQ(raw.size(), std::size(METHODS));
    for (InputKind format : FORMATS) {
      for (std::size_t m = 0; m < raw.size(); ++m) {
        const std::string shown = std::string(input.what) + ", format " + std::to_string(format) +
                                  ", " + pack_method_name(METHODS[m]);
        const PackedContainer packed =
            pack_in_memory(input.data.data(), input.data.size(), format, METHODS[m]);
        ASSERT_TRUE(packed.packed) << shown;
        EXPECT_EQ(packed.method, METHODS[m]) << shown;
        EXPECT_EQ(pack_method_name(METHODS[m]), raw[m].packer) << shown;
        EXPECT_EQ(packed.bytes, wrapped(format, input.data, raw[m].raw)) << shown;
        EXPECT_EQ(decoded(format, packed.bytes), input.data) << shown;
      }
    }
    // zlib's level 9 is the formats' own bytes, as the streaming packer makes them.
    EXPECT_EQ(
        pack_in_memory(input.data.data(), input.data.size(), KIND_1173, PACK_METHOD_ZLIB_9).bytes,
        make_container(input.data, 0x73))
        << input.what;
    EXPECT_EQ(
        pack_in_memory(input.data.data(), input.data.size(), KIND_ZLIB, PACK_METHOD_ZLIB_9).bytes,
        zlib_compress(input.data, 9))
        << input.what;
  }
}

TEST(BufferPackers, SmallestIsTheLeastOfAllTiesGoingToTheEarlier) {
  std::set<std::string> winners;
  for (const Input& input : inputs()) {
    const SmallestDeflate expected = smallest_deflate(input.data);
    winners.insert(expected.packer);
    for (InputKind format : FORMATS) {
      const std::string shown = std::string(input.what) + ", format " + std::to_string(format);
      const PackedContainer smallest =
          choose_packing(input.data.data(), input.data.size(), format, PACK_AIM_SMALLEST).kept;
      ASSERT_TRUE(smallest.packed) << shown;
      EXPECT_EQ(pack_method_name(smallest.method), expected.packer) << shown;
      EXPECT_EQ(smallest.bytes, wrapped(format, input.data, expected.raw)) << shown;
      EXPECT_EQ(decoded(format, smallest.bytes), input.data) << shown;
      const PackedContainer level_9 =
          pack_in_memory(input.data.data(), input.data.size(), format, PACK_METHOD_ZLIB_9);
      EXPECT_LE(smallest.bytes.size(), level_9.bytes.size()) << shown;
    }
  }
  // The table is worth its name only if some input is packed smaller than
  // zlib packs it.
  EXPECT_GT(winners.size(), 1u);
}

// Each packer but zopfli is the smallest on some data, and then --smallest
// takes it, in every format (zopfli wins on the text of the table above).
TEST(BufferPackers, SmallestTakesEachPackerWhereItPacksSmallest) {
  for (const char* packer : {"level 9 rle", "level 9 huffman-only", "libdeflate 12"}) {
    const Bytes data = packed_smallest_by(packer);
    ASSERT_FALSE(data.empty()) << "no data on which " << packer << " packs smallest";
    for (InputKind format : FORMATS) {
      const PackedContainer smallest =
          choose_packing(data.data(), data.size(), format, PACK_AIM_SMALLEST).kept;
      EXPECT_STREQ(pack_method_name(smallest.method), packer) << format;
      EXPECT_EQ(decoded(format, smallest.bytes), data) << packer << ", format " << format;
    }
  }
}

TEST(BufferPackers, AboveItsLimitZopfliIsNotTried) {
  const Bytes data = varied_text(ZOPFLI_INPUT_LIMIT + 1, 9);
  const SmallestDeflate expected = smallest_deflate(data);
  ASSERT_NE(expected.packer, "zopfli 15");
  const PackedContainer smallest =
      choose_packing(data.data(), data.size(), KIND_1172, PACK_AIM_SMALLEST).kept;
  ASSERT_TRUE(smallest.packed);
  EXPECT_EQ(pack_method_name(smallest.method), expected.packer);
  EXPECT_EQ(smallest.bytes, wrapped(KIND_1172, data, expected.raw));
}

// Empty stored blocks ahead of the first block, whatever its type: the
// container decodes to the same data, its own bytes after them unmoved.
TEST(BufferPackers, EmptyStoredBlocksAheadDecodeToNothing) {
  const Bytes empty_block = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  for (const Input& input : inputs()) {
    for (InputKind format : FORMATS) {
      const std::string shown = std::string(input.what) + ", format " + std::to_string(format);
      const PackedContainer packed =
          pack_in_memory(input.data.data(), input.data.size(), format, PACK_METHOD_ZLIB_9);
      const std::size_t header = format == KIND_1173 ? 5 : 2;
      for (const std::size_t count : {std::size_t{1}, std::size_t{13}}) {
        Bytes padded = packed.bytes;
        put_empty_stored_blocks(padded, header, count);
        Bytes expected(packed.bytes.begin(), packed.bytes.begin() + static_cast<long>(header));
        for (std::size_t i = 0; i < count; ++i) {
          expected.insert(expected.end(), empty_block.begin(), empty_block.end());
        }
        expected.insert(expected.end(), packed.bytes.begin() + static_cast<long>(header),
                        packed.bytes.end());
        EXPECT_EQ(padded, expected) << shown;
        EXPECT_EQ(decoded(format, padded), input.data) << shown;
      }
    }
  }
}

// What choose_packing showed the caller, and what it kept.
struct Choice {
  std::vector<PackMethod> tried;  // in the order handed over
  PackingChoice choice;
};

// choose_packing on @p data, the caller taking a packing when @p takes says so.
Choice choose(const Bytes& data, PackAim aim, const std::function<bool(PackMethod)>& takes,
              InputKind format = KIND_1172) {
  Choice result;
  result.choice =
      choose_packing(data.data(), data.size(), format, aim, [&](PackedContainer& container) {
        result.tried.push_back(container.method);
        return takes(container.method);
      });
  return result;
}

TEST(PackPolicy, LevelNineFirstKeepsItWhereTakenElseTheSmallestOfTheOthers) {
  const Bytes data = varied_text(30000, 7);
  const std::vector<PackMethod> every(std::begin(METHODS), std::end(METHODS));
  std::vector<std::size_t> sizes;
  for (const PackMethod method : METHODS) {
    sizes.push_back(pack_in_memory(data.data(), data.size(), KIND_1172, method).bytes.size());
  }
  // On this text zlib's level 9 is not the smallest: it is kept all the same.
  ASSERT_GT(sizes[0], *std::min_element(sizes.begin(), sizes.end()));
  const Choice level_9 = choose(data, PACK_AIM_LEVEL_9_FIRST, [](PackMethod) { return true; });
  EXPECT_EQ(level_9.tried, std::vector<PackMethod>{PACK_METHOD_ZLIB_9});
  EXPECT_EQ(level_9.choice.kept.method, PACK_METHOD_ZLIB_9);
  EXPECT_EQ(level_9.choice.kept.bytes.size(), sizes[0]);

  // Refused, every other packer is tried, and the smallest of those taken kept.
  for (std::size_t refused_too = 1; refused_too < every.size(); ++refused_too) {
    const Choice others = choose(data, PACK_AIM_LEVEL_9_FIRST, [&](PackMethod method) {
      return method != PACK_METHOD_ZLIB_9 && method != every[refused_too];
    });
    EXPECT_EQ(others.tried, every);
    std::size_t best = 0;
    for (std::size_t m = 1; m < every.size(); ++m) {
      if (m != refused_too && (best == 0 || sizes[m] < sizes[best])) {
        best = m;
      }
    }
    EXPECT_EQ(others.choice.kept.method, every[best]) << refused_too;
    EXPECT_EQ(others.choice.kept.bytes.size(), sizes[best]) << refused_too;
  }

  // None taken: none kept, and no shortage of memory claimed.
  const Choice none = choose(data, PACK_AIM_LEVEL_9_FIRST, [](PackMethod) { return false; });
  EXPECT_EQ(none.tried, every);
  EXPECT_FALSE(none.choice.kept.packed);
  EXPECT_FALSE(none.choice.no_memory);
}

TEST(PackPolicy, ATieGoesToThePackerTriedFirst) {
  // The caller makes every packing the same size: the first one taken stays.
  const Bytes data = varied_text(5000, 3);
  for (const PackAim aim : {PACK_AIM_SMALLEST, PACK_AIM_LEVEL_9_FIRST}) {
    const PackingChoice choice =
        choose_packing(data.data(), data.size(), KIND_ZLIB, aim, [](PackedContainer& container) {
          container.bytes.assign(4000, 0);
          return container.method != PACK_METHOD_ZLIB_9;
        });
    EXPECT_EQ(choice.kept.method, METHODS[1]) << aim;
  }
}

// zeros: zopfli packs them fast, so that its last resort can be shown.
TEST(PackPolicy, OverItsLimitZopfliIsTheLastResortOfASlotAndNeverTriedForTheSmallest) {
  const Bytes zeros(ZOPFLI_INPUT_LIMIT + 1, 0);
  std::vector<PackMethod> all_but_zopfli(std::begin(METHODS), std::end(METHODS));
  all_but_zopfli.pop_back();
  const Choice smallest = choose(zeros, PACK_AIM_SMALLEST, [](PackMethod) { return true; });
  EXPECT_EQ(smallest.tried, all_but_zopfli);
  const Choice fits = choose(zeros, PACK_AIM_LEVEL_9_FIRST,
                             [](PackMethod method) { return method != PACK_METHOD_ZLIB_9; });
  EXPECT_EQ(fits.tried, all_but_zopfli);
  EXPECT_NE(fits.choice.kept.method, PACK_METHOD_ZOPFLI_15);
  const Choice last = choose(zeros, PACK_AIM_LEVEL_9_FIRST,
                             [](PackMethod method) { return method == PACK_METHOD_ZOPFLI_15; });
  EXPECT_EQ(last.tried, std::vector<PackMethod>(std::begin(METHODS), std::end(METHODS)));
  EXPECT_EQ(last.choice.kept.method, PACK_METHOD_ZOPFLI_15);
  EXPECT_EQ(decoded(KIND_1172, last.choice.kept.bytes), zeros);
}

TEST(PackPolicy, APackerWithoutMemoryLosesNoPackingOfTheOthers) {
  const Bytes data = varied_text(20000, 5);
  const LibdeflateWithoutMemory failing;
  ASSERT_FALSE(
      pack_in_memory(data.data(), data.size(), KIND_1172, PACK_METHOD_LIBDEFLATE_12).packed);
  // Whether the packing taken comes before the one that failed or after it,
  // it is kept; and the shortage is told, for a caller that wanted all.
  for (const PackMethod taken : METHODS) {
    if (taken == PACK_METHOD_ZLIB_9 || taken == PACK_METHOD_LIBDEFLATE_12) {
      continue;
    }
    const Choice choice =
        choose(data, PACK_AIM_LEVEL_9_FIRST, [&](PackMethod method) { return method == taken; });
    EXPECT_EQ(choice.choice.kept.method, taken) << pack_method_name(taken);
    ASSERT_TRUE(choice.choice.kept.packed) << pack_method_name(taken);
    EXPECT_EQ(decoded(KIND_1172, choice.choice.kept.bytes), data);
    EXPECT_TRUE(choice.choice.no_memory);
  }
  const PackingChoice smallest =
      choose_packing(data.data(), data.size(), KIND_1172, PACK_AIM_SMALLEST);
  EXPECT_TRUE(smallest.no_memory);
  EXPECT_TRUE(smallest.kept.packed);
}

TEST(BufferPackers, NamesAndFormats) {
  EXPECT_STREQ(pack_method_name(PACK_METHOD_ZLIB_9), "level 9");
  EXPECT_STREQ(pack_method_name(PACK_METHOD_ZLIB_9_FILTERED), "level 9 filtered");
  EXPECT_STREQ(pack_method_name(PACK_METHOD_ZLIB_9_RLE), "level 9 rle");
  EXPECT_STREQ(pack_method_name(PACK_METHOD_ZLIB_9_HUFFMAN_ONLY), "level 9 huffman-only");
  EXPECT_STREQ(pack_method_name(PACK_METHOD_LIBDEFLATE_12), "libdeflate 12");
  EXPECT_STREQ(pack_method_name(PACK_METHOD_ZOPFLI_15), "zopfli 15");
  ASSERT_NE(format_packed_by(Mode::MODE_PACK_1172), nullptr);
  ASSERT_NE(format_packed_by(Mode::MODE_PACK_1173), nullptr);
  EXPECT_EQ(format_packed_by(Mode::MODE_PACK_1172)->kind, KIND_1172);
  EXPECT_EQ(format_packed_by(Mode::MODE_PACK_1173)->kind, KIND_1173);
}

}  // namespace
