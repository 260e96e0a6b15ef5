/*
 * Turns a fuzz input into the bytes of a file, either copied as they are or built by zlib's
 * encoder from data the input describes. Reader hands out the input byte by byte, and steps that
 * append plain data pass just the new bytes to Encoder, whose window still holds the earlier ones.
 * The finished stream is then damaged and, for kinds 0 and 1, put behind a game header.
 */
#include "recipe.h"

#include <zlib.h>

#include <algorithm>

#include "format/formats.h"

namespace {

constexpr int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
constexpr int FLUSHES[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
constexpr std::size_t WINDOW = 32768;
constexpr std::size_t LONGEST_MATCH = 258;
constexpr std::size_t MOST_DAMAGE = 4;

// Reads the recipe front to back; past its end every byte is 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return next_ >= size_; }
  unsigned byte() { return done() ? 0 : data_[next_++]; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

int level_of(unsigned settings) {
  return static_cast<int>(settings % 10);
}
// Settings 36 give level 6 and STRATEGIES[3], which is Z_RLE.
int strategy_of(unsigned settings) {
  return STRATEGIES[(settings / 10) % 5];
}

// zlib's encoder fed a step at a time, its output gathered.
class Encoder {
 public:
  Encoder(unsigned settings, unsigned memory, bool wrapped) {
    // Memory 8 gives 15 window bits; memory 9 gives 9, a 512-byte window. Negated bits make zlib
    // write raw DEFLATE, without its header and check value.
    const int window_bits = (memory / 9) % 2 == 0 ? 15 : 9 + static_cast<int>((memory / 18) % 6);
    require(
        deflateInit2(&stream_, level_of(settings), Z_DEFLATED, wrapped ? window_bits : -window_bits,
                     1 + static_cast<int>(memory % 9), strategy_of(settings)) == Z_OK,
        "the recipe's encoder can be set up");
  }
  ~Encoder() { deflateEnd(&stream_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void feed(const unsigned char* data, std::size_t length, int flush) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
    // Room left over means that zlib has taken all the input and finished the flush. No pointer
    // into the data is needed after that, so the caller's vector may reallocate between calls.
    do {
      unsigned char room[16384];
      stream_.next_out = room;
      stream_.avail_out = sizeof room;
      deflate(&stream_, flush);
      output_.insert(output_.end(), room, room + (sizeof room - stream_.avail_out));
    } while (stream_.avail_out == 0);
  }
  void settings(unsigned value) {
    // deflateParams may need room to flush; a full output means "call again".
    int status = Z_BUF_ERROR;
    while (status == Z_BUF_ERROR) {
      unsigned char room[16384];
      stream_.next_in = nullptr;
      stream_.avail_in = 0;
      stream_.next_out = room;
      stream_.avail_out = sizeof room;
      status = deflateParams(&stream_, level_of(value), strategy_of(value));
      output_.insert(output_.end(), room, room + (sizeof room - stream_.avail_out));
      // With room left, another call could get no further, so the loop ends here instead of
      // spinning.
      if (status == Z_BUF_ERROR && stream_.avail_out != 0) {
        break;
      }
    }
  }
  Bytes finish() {
    feed(nullptr, 0, Z_FINISH);
    return output_;
  }

 private:
  z_stream stream_{};
  Bytes output_;
};

void noise(Bytes& plain, unsigned seed, std::size_t length) {
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    plain.push_back(static_cast<unsigned char>(state >> 24));
  }
}

void match(Bytes& plain, std::size_t distance, std::size_t length) {
  if (plain.empty()) {
    plain.push_back(static_cast<unsigned char>(length));
  }
  distance = std::min(std::max<std::size_t>(distance, 1), plain.size());
  for (std::size_t i = 0; i < length; ++i) {
    // The size grows with each byte, so the source moves along too. A distance shorter than the
    // length repeats its own output: distance 1 repeats the last byte.
    plain.push_back(plain[plain.size() - distance]);
  }
}

void damage(Bytes& stream, unsigned what, unsigned place_high, unsigned place_low, unsigned value) {
  // Scales 16 bits to the current length: 0x8000 in 300 bytes gives 150, 0xFFFF gives 299. The
  // place is past the last byte only when the stream is empty.
  const std::size_t place = ((place_high << 8 | place_low) * stream.size()) >> 16;
  const auto at = stream.begin() + static_cast<std::ptrdiff_t>(place);
  const unsigned char byte = static_cast<unsigned char>(value);
  switch (what % 6) {
    case 0:
      if (place < stream.size()) {
        // A zero value would change nothing, so it flips the lowest bit instead.
        stream[place] ^= byte == 0 ? 1 : byte;
      }
      break;
    case 1:
      stream.resize(place);
      break;
    case 2:
      if (place < stream.size()) {
        stream[place] = byte;
      }
      break;
    case 3:
      stream.insert(at, byte);
      break;
    case 4:
      if (place < stream.size()) {
        stream.erase(at);
      }
      break;
    default:
      stream.insert(stream.end(), 1 + value % 8, byte);
      break;
  }
}

}  // namespace

Bytes file_from_fuzz_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return {};
  }
  if (data[0] < RAW_INPUT_LIMIT) {
    return Bytes(data + 1, data + size);
  }
  Reader recipe(data, size);
  const unsigned kind = recipe.byte() % 4;
  const bool wrapped = kind >= 2;
  const unsigned settings = recipe.byte();
  const unsigned memory = recipe.byte();
  Encoder encoder(settings, memory, wrapped);

  Bytes plain;
  // The limit is tested before a step, so the last one may overshoot it, by less than the 16384
  // bytes of the longest noise step. The length still fits the 1173 header's three bytes.
  while (!recipe.done() && plain.size() < RECIPE_PLAIN_LIMIT) {
    const unsigned step = recipe.byte();
    const unsigned p = step >> 3;
    const std::size_t before = plain.size();
    int flush = Z_NO_FLUSH;
    switch (step & 7) {
      case 0: {
        const unsigned count = recipe.byte() + 1;
        for (unsigned i = 0; i < count && !recipe.done(); ++i) {
          plain.push_back(static_cast<unsigned char>(recipe.byte()));
        }
        break;
      }
      case 1: {
        const unsigned distance = recipe.byte();
        match(plain, 1 + distance, 3 + 8 * p + distance % 8);
        break;
      }
      case 2:
        // Byte 2 gives distance 32514; the largest byte, 255, still gives 383, so the subtraction
        // cannot wrap.
        match(plain, WINDOW - 127 * recipe.byte(), LONGEST_MATCH + 64 * p);
        break;
      case 3:
        noise(plain, recipe.byte(), (p + 1) * 512);
        break;
      case 4:
        plain.insert(plain.end(), (p + 1) * 256, static_cast<unsigned char>(recipe.byte()));
        break;
      case 5:
        flush = FLUSHES[p % 4];
        break;
      case 6:
        encoder.settings(recipe.byte());
        continue;
      default:
        break;
    }
    // The break inside the switch leaves only the switch; this one ends the steps.
    if ((step & 7) == 7) {
      break;
    }
    encoder.feed(plain.data() + before, plain.size() - before, flush);
  }
  Bytes stream = encoder.finish();
  for (std::size_t i = 0; i < MOST_DAMAGE && !recipe.done(); ++i) {
    const unsigned what = recipe.byte();
    // Read into variables one at a time, because the order in which C++ evaluates function
    // arguments is not fixed.
    const unsigned high = recipe.byte();
    const unsigned low = recipe.byte();
    damage(stream, what, high, low, recipe.byte());
  }

  if (wrapped) {
    return stream;
  }
  // Added after the damage, so the game header stays intact, while a zlib stream's own header can
  // be hit. The length is that of the plain data: 1000 is stored as 0x00 0x03 0xE8.
  Bytes file = {GAME_HEADER_BYTE, kind == 0 ? MARK_1172 : MARK_1173};
  if (kind == 1) {
    const std::size_t length = plain.size();
    file.push_back(static_cast<unsigned char>(length >> 16));
    file.push_back(static_cast<unsigned char>(length >> 8));
    file.push_back(static_cast<unsigned char>(length));
  }
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}
