// tavrelo_fuzz_seeds DIR: writes the seed corpus of the fuzz targets, made
// by tavrelo's own packer and by zlib, into DIR/input, DIR/pack and DIR/scan.
// The input seeds are files given whole (containers and zlib streams of a
// few shapes: empty, stored, fixed and dynamic codes, several blocks, more
// than a chunk in or out, with trailing bytes, cut short; and files of 0 to
// 3 bytes) and recipes for zlib's encoder (recipe.h) with and without damage;
// the pack seeds are plain data, all small but one; the scan seeds are small
// images: containers of each kind back to back and between fillers.
#include <sys/stat.h>  // mkdir
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "fuzz_support.h"
#include "pack/packer.h"
#include "recipe.h"

namespace {

// ---- Plain data of a few kinds -----------------------------------------------

Bytes text(std::size_t length) {
  static const char* const words[] = {"level ", "guard ", "door ", "ammo ", "the ", "map.\n"};
  Bytes data;
  for (std::size_t i = 0; data.size() < length; i = i * 5 + 3) {
    const std::string word = words[i % 6];
    data.insert(data.end(), word.begin(), word.end());
  }
  data.resize(length);
  return data;
}

Bytes noise(std::size_t length, std::uint32_t seed) {
  Bytes data(length);
  for (unsigned char& byte : data) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  return data;
}

// Eight-byte records with a counter and a slowly changing value.
Bytes records(std::size_t length) {
  Bytes data;
  for (std::uint32_t i = 0; data.size() < length; ++i) {
    const unsigned char record[8] = {static_cast<unsigned char>(i),
                                     static_cast<unsigned char>(i >> 8),
                                     0x40,
                                     static_cast<unsigned char>(i / 3),
                                     'P',
                                     'A',
                                     'D',
                                     0};
    data.insert(data.end(), record, record + sizeof record);
  }
  data.resize(length);
  return data;
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Made by tavrelo's own code ----------------------------------------------

// The container that pack_game_file makes of @p plain.
Bytes packed(const Bytes& plain, Mode target) {
  std::FILE* source = file_holding(plain.data(), plain.size());
  std::FILE* container = std::tmpfile();
  require(container != nullptr, "a scratch file can be made");
  require(pack_game_file(source, plain.size(), container, target).packed(), "a seed can be packed");
  const Bytes result = contents_of(container);
  std::fclose(container);
  std::fclose(source);
  return result;
}

// The zlib stream that zlib makes of @p plain at @p level.
Bytes compressed(const Bytes& plain, int level) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  Bytes stream(length);
  require(compress2(stream.data(), &length, plain.data(), static_cast<uLong>(plain.size()),
                    level) == Z_OK,
          "a seed can be compressed");
  stream.resize(length);
  return stream;
}

// A 1172 file made from any zlib stream: the game header in place of the
// zlib header, the check value kept when @p keep_check_value.
Bytes as_1172(const Bytes& stream, bool keep_check_value) {
  Bytes container = {GAME_HEADER_BYTE, MARK_1172};
  const std::size_t end = keep_check_value ? stream.size() : stream.size() - CHECK_VALUE_LENGTH;
  container.insert(container.end(), stream.begin() + ZLIB_HEADER_LENGTH,
                   stream.begin() + static_cast<std::ptrdiff_t>(end));
  return container;
}

// ---- Writing the corpus -------------------------------------------------------

void make_dir(const std::string& path) {
  require(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST, "the seed folder can be made");
}

void write_seed(const std::string& dir, const std::string& name, const Bytes& data) {
  std::FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
  require(file != nullptr, "a seed file can be created");
  require(std::fwrite(data.data(), 1, data.size(), file) == data.size() && std::fclose(file) == 0,
          "a seed file can be written");
}

// An input seed that is the file @p data itself.
void write_file_seed(const std::string& dir, const std::string& name, const Bytes& data) {
  write_seed(dir, name, joined({0x00}, data));
}

// Recipe steps (recipe.h): the step in the low three bits, P above them.
constexpr unsigned char step(unsigned kind, unsigned p = 0) {
  return static_cast<unsigned char>(p << 3 | kind);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tavrelo_fuzz_seeds DIR\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  const std::string input = root + "/input";
  const std::string pack = root + "/pack";
  const std::string scan = root + "/scan";
  for (const std::string& dir : {root, input, pack, scan}) {
    make_dir(dir);
  }

  const Bytes story = text(700);
  write_file_seed(input, "1172-empty", packed({}, Mode::MODE_PACK_1172));
  write_file_seed(input, "1173-empty", packed({}, Mode::MODE_PACK_1173));
  write_file_seed(input, "1172-text", packed(story, Mode::MODE_PACK_1172));
  write_file_seed(input, "1173-records", packed(records(900), Mode::MODE_PACK_1173));
  write_file_seed(input, "1172-noise", packed(noise(300, 1), Mode::MODE_PACK_1172));
  // Decodes to more than one chunk of output from a few hundred bytes.
  write_file_seed(input, "1173-zeros", packed(Bytes(3 * CHUNK_SIZE, 0), Mode::MODE_PACK_1173));
  // More than one chunk of input; the fuzzing runs cut it to their length
  // limit, but the replay of the corpus takes it whole.
  write_file_seed(input, "1172-large-noise",
                  packed(noise(CHUNK_SIZE + 4000, 4), Mode::MODE_PACK_1172));
  // Two blocks at least: the literals of random bytes fill zlib's block buffer.
  write_file_seed(input, "1172-several-blocks",
                  packed(joined(noise(20000, 2), text(3000)), Mode::MODE_PACK_1172));
  write_file_seed(input, "1172-stored-blocks", as_1172(compressed(text(400), 0), false));
  write_file_seed(input, "1172-fixed-codes", as_1172(compressed(text(40), 1), false));
  write_file_seed(input, "1172-with-check-value", as_1172(compressed(story, 9), true));
  write_file_seed(input, "1172-padded", joined(packed(story, Mode::MODE_PACK_1172), Bytes(8, 0)));
  const Bytes whole = packed(text(2000), Mode::MODE_PACK_1172);
  write_file_seed(input, "1172-cut-short", Bytes(whole.begin(), whole.begin() + 60));
  write_file_seed(input, "zlib-level-9", compressed(records(800), 9));
  write_file_seed(input, "zlib-level-9-trailing", joined(compressed(story, 9), text(3)));
  // Level 6 gives the header 0x78 0x9C: plain data, unpacked through key 0.
  write_file_seed(input, "zlib-level-6", compressed(story, 6));
  // A header asking for a preset dictionary (id 1), then ordinary data.
  const Bytes level_9 = compressed(story, 9);
  write_file_seed(input, "zlib-dictionary-flag",
                  joined({ZLIB_CMF, 0xBB, 0, 0, 0, 1},
                         Bytes(level_9.begin() + ZLIB_HEADER_LENGTH, level_9.end())));
  write_file_seed(input, "plain-text", text(300));
  write_file_seed(input, "length-0", {});
  write_file_seed(input, "length-1", {GAME_HEADER_BYTE});
  write_file_seed(input, "length-2", {GAME_HEADER_BYTE, MARK_1172});
  write_file_seed(input, "length-3", {GAME_HEADER_BYTE, MARK_1173, 0});

  // Recipes: kind, settings (level + 10 * strategy), memory, steps, damage.
  const Bytes words = {0x2E, 'g', 'u', 'a', 'r', 'd', ' ', 'd',  'o', 'o', 'r', ' ',
                       'l',  'e', 'v', 'e', 'l', ' ', 'a', 'm',  'm', 'o', ' ', 't',
                       'h',  'e', ' ', 'm', 'a', 'p', '.', '\n', 'P', 'A', 'D', '!',
                       'z',  'y', 'x', 'w', 'v', 'u', 't', 's',  'r', 'q', 'p', 'o'};
  const Bytes data_steps =
      joined(joined({step(0)}, words),
             {step(1, 5), 7,           step(3, 31), 9,          step(3, 31), 10,  step(2, 2),
              0,          step(4, 1),  'Z',         step(5, 0), step(0),     2,   'e',
              'n',        'd',         step(2, 31), 1,          step(6),     9,   step(3),
              4,          step(1, 31), 200,         step(5, 3), step(4, 7),  0x55});
  struct Recipe {
    const char* name;
    Bytes head;    // kind, settings, memory
    Bytes damage;  // what, place (two bytes), value; per group
  };
  const Recipe recipes[] = {
      {"recipe-1172-dynamic", {0x40, 9, 8}, {}},
      {"recipe-1173-stored", {0x41, 0, 8}, {}},
      {"recipe-zlib-fixed", {0x42, 41, 8}, {}},
      {"recipe-zlib-huffman-only", {0x43, 29, 0}, {}},
      {"recipe-1172-rle-small-window", {0x40, 36, 9}, {}},
      {"recipe-1172-bit-flipped", {0x40, 9, 8}, {0, 0x80, 0x00, 0x10}},
      {"recipe-1173-cut", {0x41, 9, 8}, {1, 0xC0, 0x00, 0}},
      {"recipe-zlib-header-damaged", {0x42, 9, 8}, {2, 0x00, 0x00, 0x88}},
      {"recipe-zlib-check-value-damaged", {0x42, 9, 8}, {0, 0xFF, 0xFF, 0x01}},
      {"recipe-1172-inserted-and-appended", {0x40, 6, 4}, {3, 0x40, 0x00, 0xFF, 5, 0, 0, 3}},
  };
  for (const Recipe& recipe : recipes) {
    Bytes seed = joined(recipe.head, data_steps);
    if (!recipe.damage.empty()) {
      seed = joined(joined(seed, {step(7)}), recipe.damage);
    }
    require(seed[0] >= RAW_INPUT_LIMIT, "a recipe seed is read as a recipe");
    write_seed(input, recipe.name, seed);
  }

  write_seed(pack, "text", text(500));
  write_seed(pack, "noise", noise(256, 3));
  write_seed(pack, "records", records(700));
  write_seed(pack, "zeros", Bytes(1000, 0));
  write_seed(pack, "large-noise", noise(CHUNK_SIZE + 4000, 5));
  write_seed(pack, "empty", {});
  write_seed(pack, "one-byte", {0x41});
  write_seed(pack, "container-lookalike", joined({GAME_HEADER_BYTE, MARK_1173}, text(100)));
  // Scan seeds: the threshold byte (0 for the default), then the image.
  const Bytes mixed =
      joined(joined(joined(packed(story, Mode::MODE_PACK_1172), noise(200, 6)),
                    joined(packed(records(300), Mode::MODE_PACK_1173), compressed(text(200), 9))),
             joined(joined(records(100), as_1172(compressed(text(400), 0), false)),
                    joined(Bytes(50, 0), packed(text(90), Mode::MODE_PACK_1173))));
  write_seed(scan, "mixed", joined({0}, mixed));
  write_seed(scan, "mixed-min-1", joined({1}, mixed));
  write_seed(scan, "fixed-codes",
             joined({1}, joined(noise(30, 7), as_1172(compressed(text(40), 1), false))));
  write_seed(scan, "cut-short", joined({0}, Bytes(mixed.begin(), mixed.begin() + 500)));
  write_seed(scan, "signatures",
             joined({0}, joined(Bytes(40, GAME_HEADER_BYTE),
                                {ZLIB_CMF, ZLIB_FLG, 0x11, 0x72, 0x11, 0xFF, 0xFF, 0, 0})));
  write_seed(scan, "noise", joined({0}, noise(4000, 8)));
  std::fprintf(stderr, "tavrelo_fuzz_seeds: seed corpus written to %s\n", root.c_str());
  return 0;
}
