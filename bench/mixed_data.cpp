#include "mixed_data.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "scratch_files.h"

namespace {

// xorshift64*: fast, and the same on every platform.
class Generator {
 public:
  explicit Generator(unsigned seed) : state_(0x9E3779B97F4A7C15ull ^ seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  /// A number below @p bound.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// Words with a skewed choice among them, so that some recur far more often
// than others, as in prose or scripts.
void append_text(Bytes& out, std::size_t length, Generator& random) {
  static const char* const words[] = {
      "the",  "level",   "of",   "sprite",    "and", "door",   "to",   "enemy",
      "a",    "guard",   "in",   "weapon",    "is",  "ammo",   "that", "health",
      "it",   "mission", "for",  "objective", "on",  "camera", "with", "vehicle",
      "as",   "texture", "was",  "briefing",  "at",  "agent",  "by",   "complete",
      "this", "target",  "from", "secret",    "be",  "alarm",  "or",   "explosive",
      "have", "radio",   "not",  "bunker",    "are", "train",  "but",  "satellite"};
  constexpr std::size_t word_count = sizeof words / sizeof words[0];
  const std::size_t end = out.size() + length;
  std::size_t words_on_line = 0;
  while (out.size() < end) {
    // The product of two uniform draws favours the first words of the list.
    const std::size_t index = random.below(word_count) * random.below(word_count) / word_count;
    const char* word = words[index];
    out.insert(out.end(), word, word + std::strlen(word));
    if (++words_on_line >= 8 + random.below(8)) {
      out.push_back('.');
      out.push_back('\n');
      words_on_line = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(end);
}

void append_random(Bytes& out, std::size_t length, Generator& random) {
  const std::size_t end = out.size() + length;
  while (out.size() < end) {
    const std::uint64_t value = random.next();
    for (int shift = 0; shift < 64 && out.size() < end; shift += 8) {
      out.push_back(static_cast<unsigned char>(value >> shift));
    }
  }
}

void append_little_endian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// Fixed-size records: a counter, coordinates that drift a little from one
// record to the next, one of a few tags and a flag byte, like a table of
// objects or vertices.
void append_structured(Bytes& out, std::size_t length, Generator& random) {
  static const char tags[][8] = {"PROP\0\0\0", "GUARD\0\0",   "DOOR\0\0\0", "PICKUP\0",
                                 "LIGHT\0\0",  "PAD\0\0\0\0", "TRIGGER",    "WAYPNT\0"};
  const std::size_t end = out.size() + length;
  std::uint32_t id = static_cast<std::uint32_t>(random.below(1000));
  std::uint32_t coordinates[3] = {0x4000, 0x8000, 0x2000};
  while (out.size() < end) {
    append_little_endian(out, id++, 4);
    for (std::uint32_t& coordinate : coordinates) {
      coordinate += static_cast<std::uint32_t>(random.below(64)) - 32u;
      append_little_endian(out, coordinate & 0xFFFFu, 2);
    }
    const char* tag = tags[random.below(8)];
    out.insert(out.end(), tag, tag + 8);
    out.push_back(static_cast<unsigned char>(random.below(4) << 4));
    out.insert(out.end(), 9, 0);
  }
  out.resize(end);
}

}  // namespace

Bytes mixed_data(std::size_t length, unsigned seed) {
  Generator random(seed);
  Bytes out;
  out.reserve(length);
  while (out.size() < length) {
    const std::size_t stretch = 4096 + random.below(60 * 1024);
    const std::size_t take = stretch < length - out.size() ? stretch : length - out.size();
    switch (random.below(3)) {
      case 0:
        append_text(out, take, random);
        break;
      case 1:
        append_random(out, take, random);
        break;
      default:
        append_structured(out, take, random);
        break;
    }
  }
  return out;
}

Bytes container_of(const unsigned char* plain, std::size_t length, int kind, int level) {
  uLongf packed = compressBound(static_cast<uLong>(length));
  Bytes stream(packed);
  if (compress2(stream.data(), &packed, plain, static_cast<uLong>(length), level) != Z_OK) {
    give_up("compress2 failed");
  }
  stream.resize(packed);
  if (kind == 2) {
    stream[1] = 0xDA;  // the header the format gives, whatever the level
    return stream;
  }
  Bytes container = {0x11, static_cast<unsigned char>(kind == 0 ? 0x72 : 0x73)};
  if (kind == 1) {
    for (int shift : {16, 8, 0}) {
      container.push_back(static_cast<unsigned char>(length >> shift));
    }
  }
  container.insert(container.end(), stream.begin() + 2, stream.end() - 4);
  return container;
}
