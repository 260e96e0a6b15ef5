// --rebuild run as a user runs it: extract an image, edit its files, put
// them back; every other byte as it was, and refusals that write nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "synthetic_image.h"
#include "test_support.h"

namespace {

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string name_at(std::uint64_t offset, const char* format) {
  char name[48];
  std::snprintf(name, sizeof name, "0x%08" PRIX64 ".%s.bin", offset, format);
  return name;
}

// A 1172 container of exactly @p slot bytes: @p seed's data in stored
// blocks (one up to a slot of 65542 bytes, @p slot - 7 of data), which the
// rule takes (64 bytes or more).
Bytes stored_1172(std::size_t slot, unsigned seed) {
  const Bytes data = random_bytes(slot - 7, seed);
  constexpr std::size_t LONGEST = 65535;
  constexpr std::size_t BLOCK_HEADER = 5;
  Bytes out = {0x11, 0x72};
  std::size_t left = slot - out.size();  // DEFLATE bytes still to make
  for (std::size_t used = 0; left > 0;) {
    std::size_t length = std::min(left - BLOCK_HEADER, LONGEST);
    const std::size_t after = left - BLOCK_HEADER - length;
    if (after > 0 && after <= BLOCK_HEADER) {
      length -= BLOCK_HEADER + 1;  // room for a last block of a byte at least
    }
    const bool last = length == left - BLOCK_HEADER;
    const Bytes header = {
        static_cast<unsigned char>(last ? 0x01 : 0x00), static_cast<unsigned char>(length),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(~length),
        static_cast<unsigned char>(~length >> 8)};
    out = concat(out, header);
    out.insert(out.end(), data.begin() + static_cast<long>(used),
               data.begin() + static_cast<long>(used + length));
    used += length;
    left -= BLOCK_HEADER + length;
  }
  return out;
}

// The same for a 1173 and a zlib stream (0x78 0xDA, its Adler-32 after).
Bytes stored_1173(std::size_t slot, unsigned seed) {
  const Bytes block = stored_1172(slot - 3, seed);
  return concat(header_1173(slot - 10), Bytes(block.begin() + 2, block.end()));
}
Bytes stored_zlib(std::size_t slot, unsigned seed) {
  const Bytes block = stored_1172(slot - 4, seed);
  const Bytes data(block.begin() + 7, block.end());
  return concat(concat({0x78, 0xDA}, Bytes(block.begin() + 2, block.end())), adler32_bytes(data));
}

// An image of three containers of every format with room to spare, set
// apart by filler: offsets 0x100, and after.
struct RoomyImage {
  Bytes image;
  std::vector<std::pair<std::uint64_t, std::string>> files;  // offset, file name
  RoomyImage() {
    const Bytes game_1173 = stored_1173(1000, 8);
    const Bytes stream = stored_zlib(500, 9);
    image = structured_bytes(0x100);
    files.push_back({image.size(), name_at(image.size(), "1172")});
    image = concat(image, stored_1172(3000, 7));
    image = concat(image, structured_bytes(77));
    files.push_back({image.size(), name_at(image.size(), "1173")});
    image = concat(image, game_1173);
    image = concat(image, Bytes(40, 0));
    files.push_back({image.size(), name_at(image.size(), "zlib")});
    image = concat(image, stream);
    image = concat(image, structured_bytes(50));
  }
};

class RebuildTest : public EndToEndTest {
 protected:
  void extract(const Bytes& image) {
    put("game.img", image);
    const RunResult extracted = run({"-x", "game.img"});
    ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
  }
  std::string folder_file(const std::string& name) const { return "game.img.extracted/" + name; }
  // Removes the folder @p folder of files, for the next case of a table.
  void remove_folder(const std::string& folder = "game.img.extracted") {
    for (const std::string& name : list_dir(dir.file(folder))) {
      unlink(dir.file(folder + "/" + name).c_str());
    }
    rmdir(dir.file(folder).c_str());
  }
  // Changes one byte in the middle of the folder's file @p name.
  void touch_byte(const std::string& name) {
    Bytes data = file(folder_file(name));
    data[data.size() / 2] ^= 0x5A;
    put(folder_file(name), data);
  }
  // The scan's rows of @p image_name, without the header.
  std::string rows_of(const std::string& image_name) {
    const RunResult scanned = run({"-s", image_name});
    EXPECT_EQ(scanned.exit_status, 0) << scanned.err;
    return scanned.out.substr(scanned.out.find('\n') + 1);
  }
  void expect_nothing_temporary() {
    for (const std::string& name : list_dir(dir.path())) {
      EXPECT_EQ(name.find(".tavrelo-"), std::string::npos) << name;
    }
  }
};

TEST_F(RebuildTest, NothingChangedGivesTheImageByteForByte) {
  const ImageBuilder built = the_image();
  extract(built.image());
  const std::string index_before = text_of(file("game.img.extracted/index.json"));
  const RunResult rebuilt = run({"--rebuild", "-o", "new.img", "game.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.err, "");
  EXPECT_EQ(file("new.img"), built.image());
  EXPECT_EQ(text_of(file("game.img.extracted/index.json")), index_before);
  const RunResult over = run({"--rebuild", "-f", "game.img.extracted"});
  ASSERT_EQ(over.exit_status, 0) << over.err;
  EXPECT_EQ(file("game.img"), built.image());
  expect_nothing_temporary();
}

TEST_F(RebuildTest, EditedFilesGoBackAtTheirOffsetsAndTheRestStays) {
  const RoomyImage roomy;
  extract(roomy.image);
  std::vector<Bytes> edited;
  for (const auto& entry : roomy.files) {
    touch_byte(entry.second);
    edited.push_back(file(folder_file(entry.second)));
  }
  const RunResult rebuilt = run({"--rebuild", "-v", "-o", "new.img", "game.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  const Bytes image = file("new.img");
  ASSERT_EQ(image.size(), roomy.image.size());
  // Each container is where it was, and unpacks to the edited file; the
  // -v line says where and how.
  const std::vector<std::uint64_t> slots = {3000, 1000, 500};
  const RunResult extracted = run({"-x", "new.img"});
  ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
  for (std::size_t i = 0; i < roomy.files.size(); ++i) {
    EXPECT_EQ(file("new.img.extracted/" + roomy.files[i].second), edited[i])
        << roomy.files[i].second;
  }
  // Outside the slots, every byte as it was.
  Bytes outside_before = roomy.image;
  Bytes outside_after = image;
  for (std::size_t i = 0; i < roomy.files.size(); ++i) {
    const std::uint64_t offset = roomy.files[i].first;
    std::fill(outside_before.begin() + static_cast<long>(offset),
              outside_before.begin() + static_cast<long>(offset + slots[i]), 0);
    std::fill(outside_after.begin() + static_cast<long>(offset),
              outside_after.begin() + static_cast<long>(offset + slots[i]), 0);
  }
  EXPECT_EQ(
      std::mismatch(outside_after.begin(), outside_after.end(), outside_before.begin()).first -
          outside_after.begin(),
      static_cast<long>(outside_after.size()))
      << rebuilt.err;
  // The scan finds the same containers, and -v named each with its packer.
  const std::string rows_after = rows_of("new.img");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = rows_after.find('\n', at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, roomy.files.size()) << rows_after;
  for (const auto& entry : roomy.files) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%08" PRIX64, entry.first);
    EXPECT_NE(rows_after.find(offset), std::string::npos) << rows_after;
    EXPECT_NE(
        rebuilt.err.find("game.img.extracted/" + entry.second + " -> new.img@" + offset + ": "),
        std::string::npos)
        << rebuilt.err;
  }
  EXPECT_NE(rebuilt.err.find(", slot 3000, level 9\n"), std::string::npos) << rebuilt.err;
  // A copy elsewhere leaves the index alone; over the image it follows, and
  // the folder rebuilds again to the same bytes.
  EXPECT_EQ(file("game.img"), roomy.image);
  const RunResult over = run({"--rebuild", "-f", "game.img.extracted"});
  ASSERT_EQ(over.exit_status, 0) << over.err;
  EXPECT_EQ(file("game.img"), image);
  const RunResult again = run({"--rebuild", "-f", "game.img.extracted"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(file("game.img"), image);
  expect_nothing_temporary();
}

TEST_F(RebuildTest, ADeletedFileLeavesItsContainerAsItWas) {
  const RoomyImage roomy;
  extract(roomy.image);
  ASSERT_EQ(unlink(dir.file(folder_file(roomy.files[0].second)).c_str()), 0);
  touch_byte(roomy.files[1].second);
  const RunResult rebuilt = run({"--rebuild", "-o", "new.img", "game.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  const Bytes image = file("new.img");
  const std::uint64_t first = roomy.files[0].first;
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(first + 3000),
                         roomy.image.begin()));
  EXPECT_EQ(rebuilt.err, "Tavrelo: " + folder_file(roomy.files[0].second) +
                             ": missing; its slot keeps the container as extracted\n");
}

// A file renamed before it was edited is not what the index lists: the
// rebuild keeps the container as extracted, and says so of both names; -q
// silences it, and the status stays 0.
TEST_F(RebuildTest, AFileTheIndexDoesNotListIsNamedAndLeftOut) {
  const RoomyImage roomy;
  extract(roomy.image);
  const std::string listed = folder_file(roomy.files[0].second);
  ASSERT_EQ(rename(dir.file(listed).c_str(), dir.file("game.img.extracted/title.bin").c_str()), 0);
  put("game.img.extracted/title.bin", random_bytes(100, 9));
  const std::string told = "Tavrelo: " + listed +
                           ": missing; its slot keeps the container as extracted\n"
                           "Tavrelo: game.img.extracted/title.bin: warning: not in the index; "
                           "left out\n";
  const RunResult rebuilt = run({"--rebuild", "-v", "-o", "new.img", "game.img.extracted"});
  EXPECT_EQ(rebuilt.exit_status, 0);
  EXPECT_EQ(rebuilt.err, told);
  EXPECT_EQ(file("new.img"), roomy.image);
  const RunResult quiet = run({"--rebuild", "-q", "-f", "-o", "new.img", "game.img.extracted"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
}

// The packer that must make the edited file fit, by the slot's size: zlib's
// level 9 where it fits, else the smallest of the others (the first tried
// of a tie), else none.
TEST_F(RebuildTest, EachPackerIsTriedInTurnAndTheSmallestThatFitsIsTaken) {
  struct Case {
    Bytes data;
    int slot_from_smallest;  // the slot's size against the smallest packing
    bool at_level_9;         // the slot is level 9's size instead
  };
  const Bytes mixed =
      concat(concat(text_like_bytes(9000), random_bytes(700, 4)), structured_bytes(9000));
  const Case cases[] = {
      {text_like_bytes(30000), 0, true},
      {text_like_bytes(30000), 0, false},
      {text_like_bytes(30000), -1, false},
      {mixed, 0, true},
      {mixed, 0, false},
      {mixed, -1, false},
      {structured_bytes(20000), 0, false},
      {random_bytes(3000, 2), 0, false},
  };
  std::vector<std::string> winners;
  for (const Case& c : cases) {
    const std::vector<SmallestDeflate> packings = every_packing(c.data);
    const auto size_of = [&](std::size_t i) { return packings[i].raw.size() + 2; };
    const std::size_t z = size_of(0);
    std::size_t best = 1;  // the first of the others at the least size
    std::string sizes;
    for (std::size_t i = 1; i < packings.size(); ++i) {
      best = size_of(i) < size_of(best) ? i : best;
      sizes += " " + std::to_string(size_of(i));
    }
    const std::size_t smallest = std::min(z, size_of(best));
    const std::size_t slot =
        c.at_level_9 ? z : smallest + static_cast<std::size_t>(c.slot_from_smallest);
    const char* packer = c.at_level_9 || z == smallest ? "level 9"
                         : c.slot_from_smallest < 0    ? nullptr
                                                       : packings[best].packer.c_str();
    SCOPED_TRACE(std::to_string(z) + sizes + " slot " + std::to_string(slot));
    remove_folder();
    const Bytes image = concat(concat(Bytes(0x400, 0xEE), stored_1172(slot, 3)), Bytes(9, 0xEE));
    extract(image);
    put(folder_file(name_at(0x400, "1172")), c.data);
    const RunResult rebuilt = run({"--rebuild", "-v", "-f", "game.img.extracted"});
    if (packer == nullptr) {
      EXPECT_EQ(rebuilt.exit_status, 1);
      char text[160];
      std::snprintf(text, sizeof text,
                    "Tavrelo: game.img.extracted/0x00000400.1172.bin: needs %zu bytes, its slot at "
                    "0x00000400 holds %zu (%zu bytes over, after every packer)\n",
                    smallest, slot, smallest - slot);
      EXPECT_EQ(rebuilt.err, text);
      EXPECT_EQ(file("game.img"), image);
      continue;
    }
    ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
    EXPECT_NE(
        rebuilt.err.find(std::string(", slot ") + std::to_string(slot) + ", " + packer + "\n"),
        std::string::npos)
        << rebuilt.err;
    winners.push_back(packer);
    const Bytes out = file("game.img");
    ASSERT_EQ(out.size(), image.size());
    put("slot", Bytes(out.begin() + 0x400, out.begin() + 0x400 + static_cast<long>(slot)));
    const RunResult unpacked = run({"-d", "-c", "slot"});
    EXPECT_EQ(unpacked.out, text_of(c.data));
    EXPECT_TRUE(std::equal(out.end() - 9, out.end(), image.end() - 9));
  }
  // The table holds a case for level 9 and one for a smaller packer.
  for (const char* packer : {"level 9", "zopfli 15"}) {
    EXPECT_NE(std::find(winners.begin(), winners.end(), packer), winners.end()) << packer;
  }
}

// Data on which one packer packs smaller than every other, in a slot of
// exactly its size: only it fits, and it is taken. Games packed assets so
// (zlib's RLE or Huffman-only strategy): a one-bit edit of one must fit
// where it was.
TEST_F(RebuildTest, APackerIsTakenWhereOnlyItFits) {
  for (const char* packer : {"libdeflate 12", "level 9 rle", "level 9 huffman-only"}) {
    SCOPED_TRACE(packer);
    // The stored container of the slot must be one the scan takes: 64
    // bytes of DEFLATE data at least.
    const Bytes chosen = packed_smallest_by(packer, 64);
    ASSERT_FALSE(chosen.empty()) << "no data on which it packs smallest";
    std::size_t fits = 0;  // the packer's size, the container's header included
    std::string sizes;
    for (const SmallestDeflate& packing : every_packing(chosen)) {
      fits = packing.packer == packer ? packing.raw.size() + 2 : fits;
      sizes += " " + std::to_string(packing.raw.size() + 2);
    }
    SCOPED_TRACE(sizes);
    const Bytes image = concat(concat(Bytes(0x400, 0xEE), stored_1172(fits, 3)), Bytes(9, 0xEE));
    remove_folder();
    extract(image);
    put(folder_file(name_at(0x400, "1172")), chosen);
    const RunResult rebuilt = run({"--rebuild", "-v", "-f", "-o", "new.img", "game.img.extracted"});
    ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
    const std::string line_start =
        "game.img.extracted/0x00000400.1172.bin -> new.img@0x00000400: " +
        std::to_string(chosen.size()) + " -> " + std::to_string(fits) + " (";
    const std::string line_end = "%), slot " + std::to_string(fits) + ", " + packer + "\n";
    EXPECT_EQ(rebuilt.err.substr(0, line_start.size()), line_start) << rebuilt.err;
    ASSERT_GE(rebuilt.err.size(), line_end.size());
    EXPECT_EQ(rebuilt.err.substr(rebuilt.err.size() - line_end.size()), line_end) << rebuilt.err;
    const Bytes out = file("new.img");
    ASSERT_EQ(out.size(), image.size());
    put("slot", Bytes(out.begin() + 0x400, out.begin() + 0x400 + static_cast<long>(fits)));
    const RunResult unpacked = run({"-d", "-c", "slot"});
    EXPECT_EQ(unpacked.out, text_of(chosen));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 0x400, image.begin()));
    EXPECT_TRUE(std::equal(out.end() - 9, out.end(), image.end() - 9));
  }
}

// An asset blanked to zeros packs into a 1172 whose only block is fixed
// and a few bytes long, which a scan passes over as junk: empty stored
// blocks ahead of it make its DEFLATE data reach the index's min_packed,
// where the slot holds them; else the refusal says so.
TEST_F(RebuildTest, AShort1172GetsEmptyBlocksAheadUntilTheScanTakesIt) {
  const Bytes zeros(1000, 0);
  const std::vector<SmallestDeflate> packings = every_packing(zeros);
  const std::size_t z = packings[0].raw.size();  // zlib's level 9: DEFLATE bytes
  ASSERT_LT(z, 64u);
  ASSERT_NE((packings[0].raw[0] >> 1) & 3, 2) << "a dynamic block";
  const std::size_t padded = 2 + z + 5 * ((64 - z + 4) / 5);
  struct Case {
    std::size_t slot;
    unsigned min_packed;  // -x --min-packed; its DEFLATE data must reach it
    bool fits;
  };
  const Case cases[] = {
      {3000, 64, true},
      {padded, 64, true},  // exactly
      {40, 38, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    remove_folder();
    const Bytes image = concat(concat(Bytes(0x400, 0xEE), stored_1172(c.slot, 3)), Bytes(9, 0xEE));
    put("game.img", image);
    const RunResult extracted =
        run({"-x", "--min-packed=" + std::to_string(c.min_packed), "game.img"});
    ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
    put(folder_file(name_at(0x400, "1172")), zeros);
    const RunResult rebuilt = run({"--rebuild", "-v", "-f", "game.img.extracted"});
    if (!c.fits) {
      // The shortest DEFLATE data of a packing whose first block is not
      // dynamic, and that fits but for the blocks ahead.
      std::size_t shortest = SIZE_MAX;
      for (const SmallestDeflate& packing : packings) {
        if (((packing.raw[0] >> 1) & 3) != 2 && packing.raw.size() < c.min_packed &&
            packing.raw.size() + 2 <= c.slot) {
          shortest = std::min(shortest, packing.raw.size());
        }
      }
      EXPECT_EQ(rebuilt.exit_status, 1);
      EXPECT_EQ(rebuilt.err,
                "Tavrelo: game.img.extracted/0x00000400.1172.bin: its DEFLATE data is " +
                    std::to_string(shortest) + " bytes, under the " + std::to_string(c.min_packed) +
                    " the scan needs (min_packed), and its slot at 0x00000400 holds " +
                    std::to_string(c.slot) + "\n");
      EXPECT_EQ(file("game.img"), image);
      continue;
    }
    ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
    const std::size_t expected = 2 + z + 5 * ((c.min_packed - z + 4) / 5);
    EXPECT_EQ(rebuilt.err,
              "game.img.extracted/0x00000400.1172.bin -> game.img@0x00000400: 1000 -> " +
                  std::to_string(expected) + " (" + std::to_string(expected * 100 / 1000) +
                  "%), slot " + std::to_string(c.slot) + ", level 9\n");
    // The slot holds the header, the empty blocks, zlib's own data, zeros.
    const Bytes out = file("game.img");
    ASSERT_EQ(out.size(), image.size());
    Bytes slot = {0x11, 0x72};
    for (std::size_t i = 2 + z; i < expected; i += 5) {
      slot = concat(slot, {0x00, 0x00, 0x00, 0xFF, 0xFF});
    }
    slot = concat(slot, packings[0].raw);
    slot.resize(c.slot, 0);
    EXPECT_EQ(Bytes(out.begin() + 0x400, out.begin() + 0x400 + static_cast<long>(c.slot)), slot);
    // The scan takes it; the next edit goes back over it in turn.
    const RunResult again = run({"-x", "-o", "again", "game.img"});
    ASSERT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(file("again/" + name_at(0x400, "1172")), zeros);
    put(folder_file(name_at(0x400, "1172")), Bytes(999, 0));
    const RunResult twice = run({"--rebuild", "-f", "game.img.extracted"});
    EXPECT_EQ(twice.exit_status, 0) << twice.err;
    const RunResult third = run({"-x", "-o", "third", "game.img"});
    ASSERT_EQ(third.exit_status, 0) << third.err;
    EXPECT_EQ(file("third/" + name_at(0x400, "1172")), Bytes(999, 0));
    remove_folder("again");
    remove_folder("third");
  }
}

// zopfli runs at about 0.25 MB/s: over 8 MiB it is left out once another
// packer fits, though it would pack smaller (as on this text) than
// libdeflate, whose packing is taken.
TEST_F(RebuildTest, OverEightMiBZopfliIsNotTriedOnceAnotherFits) {
  const Bytes data = varied_text((std::size_t{8} << 20) + 1, 9);
  const std::size_t z = zlib_deflate(data).size() + 2;
  const std::size_t l = libdeflate_deflate(data, 12).size() + 2;
  ASSERT_LT(l, z);
  const Bytes image = concat(concat(Bytes(0x400, 0xEE), stored_1172(l, 3)), Bytes(9, 0xEE));
  extract(image);
  put(folder_file(name_at(0x400, "1172")), data);
  const RunResult rebuilt = run({"--rebuild", "-v", "-o", "new.img", "game.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  const std::string line_end = ", slot " + std::to_string(l) + ", libdeflate 12\n";
  ASSERT_GE(rebuilt.err.size(), line_end.size());
  EXPECT_EQ(rebuilt.err.substr(rebuilt.err.size() - line_end.size()), line_end) << rebuilt.err;
  const RunResult extracted = run({"-x", "new.img"});
  ASSERT_EQ(extracted.exit_status, 0) << extracted.err;
  EXPECT_EQ(file("new.img.extracted/" + name_at(0x400, "1172")), data);
}

TEST_F(RebuildTest, ContainersThatCannotGoBackAreAllToldAndNothingIsWritten) {
  const RoomyImage roomy;
  extract(roomy.image);
  put(folder_file(roomy.files[0].second), Bytes());
  put(folder_file(roomy.files[1].second), random_bytes(std::size_t{16} << 20, 5));
  const Bytes random = random_bytes(5000, 6);
  put(folder_file(roomy.files[2].second), random);
  const std::string index = text_of(file("game.img.extracted/index.json"));
  const RunResult rebuilt = run({"--rebuild", "-f", "game.img.extracted"});
  EXPECT_EQ(rebuilt.exit_status, 1);
  // The zlib stream's least size: the smallest packing, its header and its
  // check value.
  std::size_t needed = SIZE_MAX;
  for (const SmallestDeflate& packing : every_packing(random)) {
    needed = std::min(needed, packing.raw.size() + 6);
  }
  char zlib_line[200];
  std::snprintf(zlib_line, sizeof zlib_line,
                "needs %zu bytes, its slot at 0x%08" PRIX64
                " holds %zu (%zu bytes over, after every packer)\n",
                needed, roomy.files[2].first, std::size_t{500}, needed - 500);
  EXPECT_EQ(rebuilt.err.substr(0, rebuilt.err.find("needs")),
            "Tavrelo: game.img.extracted/" + roomy.files[0].second +
                ": an empty file cannot be a container here\n"
                "Tavrelo: game.img.extracted/" +
                roomy.files[1].second +
                ": 16 MiB or more does not fit a 1173 length field\n"
                "Tavrelo: game.img.extracted/" +
                roomy.files[2].second + ": ");
  EXPECT_NE(rebuilt.err.find(zlib_line), std::string::npos) << rebuilt.err;
  EXPECT_EQ(file("game.img"), roomy.image);
  EXPECT_EQ(text_of(file("game.img.extracted/index.json")), index);
  expect_nothing_temporary();
}

TEST_F(RebuildTest, AnImageChangedSinceExtractionIsRefused) {
  const RoomyImage roomy;
  extract(roomy.image);
  touch_byte(roomy.files[0].second);
  Bytes changed = roomy.image;
  changed[3] ^= 1;
  const Bytes longer = concat(roomy.image, Bytes(1, 0));
  for (const Bytes& image : {changed, longer}) {
    put("game.img", image);
    const RunResult rebuilt = run({"--rebuild", "-o", "new.img", "game.img.extracted"});
    EXPECT_EQ(rebuilt.exit_status, 1);
    EXPECT_EQ(rebuilt.err, "Tavrelo: game.img: changed since it was extracted\n");
    EXPECT_FALSE(exists("new.img"));
    EXPECT_EQ(file("game.img"), image);
  }
}

TEST_F(RebuildTest, TheOutputIsReplacedOnlyWithForce) {
  const RoomyImage roomy;
  extract(roomy.image);
  touch_byte(roomy.files[0].second);
  put("new.img", bytes_of("keep me"));
  for (const std::string out : {"new.img", "game.img", "./game.img"}) {
    const RunResult refused = run({"--rebuild", "-o", out, "game.img.extracted"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "Tavrelo: " + out + ": already exists (-f replaces it)\n");
  }
  EXPECT_EQ(text_of(file("new.img")), "keep me");
  EXPECT_EQ(file("game.img"), roomy.image);
  // -o naming the image with -f is a rebuild over it: the index follows.
  const std::string index = text_of(file("game.img.extracted/index.json"));
  const RunResult over = run({"--rebuild", "-f", "-o", "./game.img", "game.img.extracted"});
  ASSERT_EQ(over.exit_status, 0) << over.err;
  EXPECT_NE(file("game.img"), roomy.image);
  EXPECT_NE(text_of(file("game.img.extracted/index.json")), index);
}

// Indexes edited into nonsense, or made to lead elsewhere: a line, status
// 1, nothing written, nothing outside the folder and the image read.
TEST_F(RebuildTest, AHostileIndexIsRefused) {
  const RoomyImage roomy;
  extract(roomy.image);
  const std::string good = text_of(file("game.img.extracted/index.json"));
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string first_offset = "\"offset\": " + std::to_string(roomy.files[0].first);
  const std::string second_offset = "\"offset\": " + std::to_string(roomy.files[1].first);
  const std::string size = "\"size\": " + std::to_string(roomy.image.size());
  const std::string not_index =
      "Tavrelo: game.img.extracted/index.json: not an index of an extraction: ";
  const std::string not_plain =
      "Tavrelo: game.img.extracted/index.json: the image's name is not a plain relative path\n";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"this is no JSON", not_index + "not JSON\n"},
      {"[1, 2]", not_index + "not a JSON object\n"},
      {edited("\"tavrelo_index\": 1", "\"tavrelo_index\": 2"),
       not_index + "\"tavrelo_index\" is not 1\n"},
      {edited("\"min_packed\": 64,", ""), not_index + "the key \"min_packed\" is missing\n"},
      {edited(first_offset, "\"offset\": -256"),
       not_index + "\"offset\" is out of range in container 1\n"},
      {edited(first_offset, "\"offset\": 1e30"),
       not_index + "\"offset\" is out of range in container 1\n"},
      {edited(first_offset, "\"offset\": 184467440737095516160"),
       not_index + "\"offset\" is out of range in container 1\n"},
      {edited(first_offset, "\"offset\": \"256\""),
       not_index + "\"offset\" is not a number in container 1\n"},
      {edited("\"slot\": 3000", "\"slot\": 18446744073709551615"),
       not_index + "the slot of container 1 lies past the image's end\n"},
      {edited("\"slot\": 1000", "\"slot\": " + std::to_string(roomy.image.size())),
       not_index + "the slot of container 2 lies past the image's end\n"},
      {edited("\"slot\": 3000", "\"slot\": 3100"),
       not_index + "the slots of containers 1 and 2 overlap or are out of order\n"},
      {edited("\"file\": \"" + roomy.files[0].second + "\"", "\"file\": \"../game.img\""),
       not_index + "\"file\" is not " + roomy.files[0].second + " in container 1\n"},
      {edited("\"file\": \"" + roomy.files[0].second + "\"",
              "\"file\": \"sub/" + roomy.files[0].second + "\""),
       not_index + "\"file\" is not " + roomy.files[0].second + " in container 1\n"},
      {edited("\"crc32\": \"", "\"crc32\": \"X"),
       not_index + "\"crc32\" is not 8 lower-case hex digits in \"image\"\n"},
      {edited("\"name\": \"game.img\"", "\"name\": \"/etc/passwd\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"../game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"./game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"a//game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"a\\\\game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"C:game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"game.img\\u0000.txt\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"link/game.img\""), not_plain},
      {edited("\"name\": \"game.img\"", "\"name\": \"alias.img\""),
       "Tavrelo: alias.img: a symbolic link to game.img; -f would replace the link, not the "
       "image: use -o OUT, or extract from game.img\n"},
      {edited(size, "\"size\": " + std::to_string(roomy.image.size() + 1)),
       "Tavrelo: game.img: changed since it was extracted\n"},
  };
  // Links beside the folder that an index could use to reach outside it.
  ASSERT_EQ(symlink(".", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("game.img", dir.file("alias.img").c_str()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    put("game.img.extracted/index.json", bytes_of(c.text));
    const RunResult rebuilt = run({"--rebuild", "-f", "game.img.extracted"});
    EXPECT_EQ(rebuilt.exit_status, 1);
    EXPECT_EQ(rebuilt.err, c.error);
    EXPECT_EQ(file("game.img"), roomy.image);
    expect_nothing_temporary();
  }
}

// The CRC-32 of @p data as the index writes it.
std::string crc_text(const Bytes& data) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", crc32(0L, data.data(), static_cast<uInt>(data.size())));
  return text;
}

// The text of an index made before "scan_rule" was written, of one 1172 at
// @p offset in the image @p image_name whose bytes are @p image.
std::string one_1172_index(const std::string& image_name, const Bytes& image, std::uint64_t offset,
                           std::uint64_t slot, std::uint64_t unpacked, const std::string& crc) {
  return "{\n  \"tavrelo_index\": 1,\n  \"image\": {\n    \"name\": \"" + image_name +
         "\",\n    \"size\": " + std::to_string(image.size()) + ",\n    \"crc32\": \"" +
         crc_text(image) +
         "\"\n  },\n  \"min_packed\": 64,\n  \"containers\": [\n    {\n      \"offset\": " +
         std::to_string(offset) +
         ",\n      \"format\": \"1172\",\n      \"slot\": " + std::to_string(slot) +
         ",\n      \"unpacked\": " + std::to_string(unpacked) + ",\n      \"crc32\": \"" + crc +
         "\",\n      \"file\": \"" + name_at(offset, "1172") + "\"\n    }\n  ]\n}\n";
}

// A folder of one 1172 entry that says what a user's file holds (its true
// size and CRC-32, which anyone can know) and lists a slot over its tail:
// no container stands there, so nothing may be written.
TEST_F(RebuildTest, AnIndexThatListsNoContainerWritesNothing) {
  Bytes notes = bytes_of(std::string(2000, 'n'));
  put("notes.txt", notes);
  ASSERT_EQ(mkdir(dir.file("mod").c_str(), 0700), 0);
  const std::string index = one_1172_index("notes.txt", notes, 1000, 1000, 10, "00000000");
  put("mod/index.json", bytes_of(index));
  // Incompressible: packed as a stored block, the bytes as they stand.
  put("mod/0x000003E8.1172.bin", random_bytes(900, 3));
  const RunResult rebuilt = run({"--rebuild", "-f", "mod"});
  EXPECT_EQ(rebuilt.exit_status, 1);
  EXPECT_EQ(rebuilt.err,
            "Tavrelo: mod/index.json: the image holds no 1172 within the slot of 1000 bytes at "
            "0x000003E8: not an index of this image\n");
  EXPECT_EQ(file("notes.txt"), notes);
  expect_nothing_temporary();
}

// An index of the real image, edited to list slots that are not what the
// image holds there: each is refused whole, with the image untouched.
TEST_F(RebuildTest, ListedSlotsAreCheckedAgainstTheImage) {
  const RoomyImage roomy;
  extract(roomy.image);
  const std::string good = text_of(file("game.img.extracted/index.json"));
  const std::string first = roomy.files[0].second;
  const std::string last = roomy.files[2].second;
  const std::uint64_t last_offset = roomy.files[2].first;
  const std::uint64_t to_end = roomy.image.size() - last_offset;
  struct Case {
    const char* what;
    std::string from, to;  // the index's text edited
    std::string file;      // the folder's file edited
    std::string error;
  };
  const std::string prefix = "Tavrelo: game.img.extracted/index.json: ";
  const Case cases[] = {
      {"a container listed where other bytes stand",
       "\"offset\": 256,\n      \"format\": \"1172\",\n      \"slot\": 3000,\n      \"unpacked\": "
       "2993,\n",
       "\"offset\": 0,\n      \"format\": \"1172\",\n      \"slot\": 256,\n      \"unpacked\": "
       "2993,\n",
       name_at(0, "1172"),
       prefix +
           "the image holds no 1172 within the slot of 256 bytes at 0x00000000: not an index of "
           "this image\n"},
      {"the last slot stretched over the bytes after it", "\"slot\": 500,",
       "\"slot\": " + std::to_string(to_end) + ",", last,
       prefix + "the image holds no zlib within the slot of " + std::to_string(to_end) +
           " bytes at 0x" +
           [&] {
             char hex[16];
             std::snprintf(hex, sizeof hex, "%08" PRIX64, last_offset);
             return std::string(hex);
           }() +
           ": not an index of this image\n"},
      {"a listed length that the container does not decode to", "\"unpacked\": 2993,",
       "\"unpacked\": 2994,", first,
       prefix + "the 1172 at 0x00000100 does not decode to the file the index lists: not an "
                "index of this image\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = good;
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    if (c.file != first && c.file != last) {
      const std::size_t named = text.find(first);
      ASSERT_NE(named, std::string::npos);
      text.replace(named, first.size(), c.file);
      ASSERT_EQ(rename(dir.file(folder_file(first)).c_str(), dir.file(folder_file(c.file)).c_str()),
                0);
    }
    put("game.img.extracted/index.json", bytes_of(text));
    put(folder_file(c.file), random_bytes(200, 5));
    const RunResult rebuilt = run({"--rebuild", "-f", "game.img.extracted"});
    EXPECT_EQ(rebuilt.exit_status, 1);
    EXPECT_EQ(rebuilt.err, c.error);
    EXPECT_EQ(file("game.img"), roomy.image);
    expect_nothing_temporary();
    if (c.file != first && c.file != last) {
      ASSERT_EQ(rename(dir.file(folder_file(c.file)).c_str(), dir.file(folder_file(first)).c_str()),
                0);
    }
  }
}

// Only the image's own name brings the index up to date: a hard link of
// the image named by -o gets the new image, and the image keeps the one
// the index describes.
TEST_F(RebuildTest, AHardLinkOfTheImageAsOutputLeavesTheIndexAlone) {
  const RoomyImage roomy;
  extract(roomy.image);
  ASSERT_EQ(link(dir.file("game.img").c_str(), dir.file("link.img").c_str()), 0);
  touch_byte(roomy.files[0].second);
  const Bytes index_before = file("game.img.extracted/index.json");
  const RunResult rebuilt = run({"--rebuild", "-f", "-o", "link.img", "game.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  EXPECT_NE(file("link.img"), roomy.image);
  EXPECT_EQ(file("game.img"), roomy.image);
  EXPECT_EQ(file("game.img.extracted/index.json"), index_before);
  // The folder still describes game.img, which rebuilds as before.
  const RunResult again = run({"--rebuild", "-f", "game.img.extracted"});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(file("game.img"), file("link.img"));
}

// The folder's index, or any name inside the folder, is no place for the
// image: it would replace the index, or become a file the index does not list.
TEST_F(RebuildTest, AnOutputInsideTheFolderIsRefused) {
  const RoomyImage roomy;
  extract(roomy.image);
  touch_byte(roomy.files[0].second);
  const Bytes index_before = file("game.img.extracted/index.json");
  for (const char* output : {"game.img.extracted/index.json", "game.img.extracted/new.img"}) {
    SCOPED_TRACE(output);
    const RunResult rebuilt = run({"--rebuild", "-f", "-o", output, "game.img.extracted"});
    EXPECT_EQ(rebuilt.exit_status, 1);
    EXPECT_EQ(rebuilt.err, "Tavrelo: " + std::string(output) +
                               ": lies in the extraction folder: the image goes elsewhere (-o "
                               "OUT beside it)\n");
    EXPECT_EQ(file("game.img.extracted/index.json"), index_before);
    EXPECT_FALSE(exists("game.img.extracted/new.img"));
    EXPECT_EQ(file("game.img"), roomy.image);
  }
}

// "DIR/." is the folder DIR: its image lies beside it, never inside it,
// even where a copy inside has the right CRC-32.
TEST_F(RebuildTest, AFolderNamedWithADotFindsTheImageBesideIt) {
  const RoomyImage roomy;
  extract(roomy.image);
  put("game.img.extracted/game.img", roomy.image);
  touch_byte(roomy.files[0].second);
  for (const char* name : {"game.img.extracted/.", "game.img.extracted/./"}) {
    SCOPED_TRACE(name);
    const RunResult rebuilt = run({"--rebuild", "-f", "-o", "new.img", name});
    ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
    EXPECT_NE(file("new.img"), roomy.image);
  }
  const RunResult over = run({"--rebuild", "-f", "game.img.extracted/."});
  ASSERT_EQ(over.exit_status, 0) << over.err;
  EXPECT_EQ(file("game.img"), file("new.img"));
  EXPECT_EQ(file("game.img.extracted/game.img"), roomy.image);
}

// A FIFO at the index's name would make a read of it wait for a writer
// that never comes: it is refused without being opened.
TEST_F(RebuildTest, AFifoAtTheIndexIsRefusedWithoutWaiting) {
  const RoomyImage roomy;
  extract(roomy.image);
  ASSERT_EQ(unlink(dir.file("game.img.extracted/index.json").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("game.img.extracted/index.json").c_str(), 0600), 0);
  const RunResult rebuilt = run({"--rebuild", "-f", "game.img.extracted"});
  EXPECT_EQ(rebuilt.exit_status, 1);
  EXPECT_EQ(rebuilt.err,
            "Tavrelo: game.img.extracted/index.json: not an index of an extraction: not a "
            "regular file\n");
  EXPECT_EQ(file("game.img"), roomy.image);
  // The same for a listed file, told with the others.
  ASSERT_EQ(unlink(dir.file("game.img.extracted/index.json").c_str()), 0);
  ASSERT_EQ(run({"-x", "-o", "again", "game.img"}).exit_status, 0);
  const std::string listed = "again/" + roomy.files[1].second;
  ASSERT_EQ(unlink(dir.file(listed).c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file(listed).c_str(), 0600), 0);
  const RunResult listed_fifo = run({"--rebuild", "-o", "new.img", "again"});
  EXPECT_EQ(listed_fifo.exit_status, 1);
  EXPECT_EQ(listed_fifo.err, "Tavrelo: " + listed + ": not a regular file: not read\n");
  EXPECT_FALSE(exists("new.img"));
}

// A folder without an index, and an index whose image has moved away, say
// what is missing and where it was looked for.
TEST_F(RebuildTest, AMissingIndexOrImageIsNamed) {
  const RoomyImage roomy;
  extract(roomy.image);
  ASSERT_EQ(mkdir(dir.file("parts").c_str(), 0700), 0);
  const RunResult no_index = run({"--rebuild", "-o", "new.img", "parts"});
  EXPECT_EQ(no_index.exit_status, 1);
  EXPECT_EQ(no_index.err, "Tavrelo: parts: not an extraction folder (it holds no index.json)\n");
  ASSERT_EQ(rename(dir.file("game.img").c_str(), dir.file("moved.img").c_str()), 0);
  const RunResult no_image = run({"--rebuild", "-o", "new.img", "game.img.extracted"});
  EXPECT_EQ(no_image.exit_status, 1);
  EXPECT_EQ(no_image.err,
            "Tavrelo: game.img.extracted/index.json: names the image game.img beside the "
            "folder, which is not there\n");
  EXPECT_FALSE(exists("new.img"));
}

// An image extracted by the name of a link to it is read through the link
// for -o; -f, which would put the new image at the link's name, is refused.
// Over an image with other hard links, the run says that they keep the
// earlier image; the dialogue's backup NAME~ is not one of them.
TEST_F(RebuildTest, AnImageNamedByALinkOrWithOtherNamesIsToldOf) {
  const RoomyImage roomy;
  put("img.bin", roomy.image);
  ASSERT_EQ(symlink("img.bin", dir.file("link.bin").c_str()), 0);
  ASSERT_EQ(run({"-x", "link.bin"}).exit_status, 0);
  const std::string edited = "link.bin.extracted/" + roomy.files[0].second;
  put(edited, random_bytes(300, 4));
  const RunResult over = run({"--rebuild", "-f", "link.bin.extracted"});
  EXPECT_EQ(over.exit_status, 1);
  EXPECT_EQ(over.err,
            "Tavrelo: link.bin: a symbolic link to img.bin; -f would replace the link, not the "
            "image: use -o OUT, or extract from img.bin\n");
  const RunResult copied = run({"--rebuild", "-o", "new.img", "link.bin.extracted"});
  ASSERT_EQ(copied.exit_status, 0) << copied.err;
  EXPECT_EQ(copied.err, "");
  EXPECT_NE(file("new.img"), roomy.image);
  EXPECT_EQ(file("img.bin"), roomy.image);

  struct Case {
    const char* image;
    const char* other_name;
    std::string told;
  };
  const Case cases[] = {
      {"a.img", "copy.img", "Tavrelo: a.img: had other hard links; they keep the earlier image\n"},
      {"b.img", "b.img~", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_name);
    put(c.image, roomy.image);
    ASSERT_EQ(run({"-x", c.image}).exit_status, 0);
    put(std::string(c.image) + ".extracted/" + roomy.files[0].second, random_bytes(300, 4));
    ASSERT_EQ(link(dir.file(c.image).c_str(), dir.file(c.other_name).c_str()), 0);
    const RunResult rebuilt = run({"--rebuild", "-f", std::string(c.image) + ".extracted"});
    ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
    EXPECT_EQ(rebuilt.err, c.told);
    EXPECT_EQ(file(c.other_name), roomy.image);
    EXPECT_NE(file(c.image), roomy.image);
  }
}

// An index made before the scan took strong evidence first (it has no
// "scan_rule") may list a container that the scan now passes over for one
// it hid: such a folder is refused with nothing written. One whose image
// scans the same is rebuilt, and its index takes the rule on.
TEST_F(RebuildTest, AnIndexMadeUnderTheEarlierRuleIsCheckedAgainstTheScan) {
  // A stored 1172 (weak evidence) whose data is a zlib stream (strong).
  const Bytes stream = zlib_compress(random_bytes(200, 12));
  const std::size_t length = stream.size();
  const Bytes stored =
      concat(Bytes{0x11, 0x72, 0x01, static_cast<unsigned char>(length),
                   static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(~length),
                   static_cast<unsigned char>(~length >> 8)},
             stream);
  const Bytes image = concat(concat(structured_bytes(0x100), stored), structured_bytes(64));
  put("game.img", image);
  ASSERT_EQ(mkdir(dir.file("game.img.extracted").c_str(), 0700), 0);
  const std::string old_index =
      one_1172_index("game.img", image, 256, stored.size(), length, crc_text(stream));
  put("game.img.extracted/index.json", bytes_of(old_index));
  put("game.img.extracted/0x00000100.1172.bin", random_bytes(length, 6));
  const RunResult refused = run({"--rebuild", "-f", "game.img.extracted"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err,
            "Tavrelo: game.img.extracted/index.json: made under an earlier rule, the image now "
            "scans otherwise; extract it again (-x -o elsewhere)\n");
  EXPECT_EQ(file("game.img"), image);

  // The same index without the key, of an image that scans the same.
  const RoomyImage roomy;
  put("roomy.img", roomy.image);
  ASSERT_EQ(run({"-x", "roomy.img"}).exit_status, 0);
  std::string text = text_of(file("roomy.img.extracted/index.json"));
  const std::string rule = "  \"scan_rule\": 2,\n";
  ASSERT_NE(text.find(rule), std::string::npos);
  text.erase(text.find(rule), rule.size());
  put("roomy.img.extracted/index.json", bytes_of(text));
  put("roomy.img.extracted/" + roomy.files[0].second, random_bytes(300, 8));
  const RunResult rebuilt = run({"--rebuild", "-f", "roomy.img.extracted"});
  ASSERT_EQ(rebuilt.exit_status, 0) << rebuilt.err;
  EXPECT_NE(text_of(file("roomy.img.extracted/index.json")).find(rule), std::string::npos);
}

TEST_F(RebuildTest, AFileThatIsALinkIsNotFollowed) {
  const RoomyImage roomy;
  extract(roomy.image);
  const std::string name = folder_file(roomy.files[0].second);
  ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
  ASSERT_EQ(symlink("../game.img", dir.file(name).c_str()), 0);
  const RunResult rebuilt = run({"--rebuild", "-f", "game.img.extracted"});
  EXPECT_EQ(rebuilt.exit_status, 1);
  EXPECT_EQ(rebuilt.err,
            "Tavrelo: " + name + ": a symbolic link, which is not followed: not read\n");
  EXPECT_EQ(file("game.img"), roomy.image);
}

}  // namespace
