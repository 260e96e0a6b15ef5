// Images crafted to make a scan slow: bytes in which every candidate's
// stream runs on to the image's end, or expands a thousandfold, or is tried
// every few bytes. The benchmark times scans of them; the scan's tests
// count what their trials cost.
#pragma once

#include <cstddef>
#include <vector>

namespace crafted {

using Bytes = std::vector<unsigned char>;

/// The kinds of crafted image.
enum Kind {
  STORED_CHAIN_ZLIB,  ///< 78 DA 00 FF FF 00 00 00 00 00 repeated
  STORED_CHAIN_1172,  ///< the same with 11 72 in front of the stored block
  STORED_CHAIN_1173,  ///< 11 73 FF FF FF 00 FF FF 00 00 repeated
  MATCH_BOMB,         ///< 1172 units of dynamic blocks of 258-byte matches, chained
  FIXED_EVERY_4,      ///< 11 72 03 00 repeated: a fixed-block trial every 4 bytes
};

/// Its name in a table.
inline const char* name_of(Kind kind) {
  switch (kind) {
    case STORED_CHAIN_ZLIB:
      return "stored chain, zlib";
    case STORED_CHAIN_1172:
      return "stored chain, 1172";
    case STORED_CHAIN_1173:
      return "stored chain, 1173";
    case MATCH_BOMB:
      return "match bomb";
    case FIXED_EVERY_4:
      return "11 72 03 00 repeated";
  }
  return "";
}

// DEFLATE's bits, least significant first; Huffman codes most significant
// bit first.
class BitWriter {
 public:
  void bits(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      bit((value >> i) & 1u);
    }
  }
  void code(unsigned value, unsigned length) {
    for (unsigned i = length; i-- > 0;) {
      bit((value >> i) & 1u);
    }
  }
  void to_byte() {
    while (used_ != 0) {
      bit(0);
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  void bit(unsigned value) {
    if (used_ == 0) {
      bytes_.push_back(0);
    }
    bytes_.back() = static_cast<unsigned char>(bytes_.back() | value << used_);
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

// One unit of the match bomb: 11 72, then a dynamic block (not final) of a
// literal and 400 matches of 258 bytes at distance 1, then a stored block
// (not final) of 2 bytes, which are the next unit's 11 72. A walk from any
// unit passes the block starts of every unit after it; a decode of it
// expands 121 bytes to 103,203.
inline Bytes match_bomb_unit() {
  BitWriter w;
  w.bits(0x11, 8);
  w.bits(0x72, 8);
  w.bits(0, 1);          // not final
  w.bits(2, 2);          // dynamic
  w.bits(286 - 257, 5);  // literal/length codes
  w.bits(0, 5);          // one distance code
  w.bits(18 - 4, 4);     // code length codes, up to symbol 1's place
  // Code length code: 18, 1 and 2 of 2 bits, 0 and 17 of 3 (complete).
  // Order: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  const unsigned order_lengths[18] = {0, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
  for (unsigned length : order_lengths) {
    w.bits(length, 3);
  }
  // Canonical codes: 1 -> 00, 2 -> 01, 18 -> 10, 0 -> 110, 17 -> 111.
  auto length_2 = [&] { w.code(1, 2); };  // symbol 2
  auto length_1 = [&] { w.code(0, 2); };  // symbol 1
  auto zeros = [&](unsigned count) {      // symbol 18, 11 to 138 zeros
    w.code(2, 2);
    w.bits(count - 11, 7);
  };
  length_2();  // literal 0: 2 bits
  zeros(138);  // 1..138
  zeros(117);  // 139..255
  length_2();  // 256, end of block: 2 bits
  zeros(28);   // 257..284
  length_1();  // 285, length 258: 1 bit
  length_1();  // distance code 0: 1 bit
  // Literal/length codes: 285 -> 0, 0 -> 10, 256 -> 11; distance 0 -> 0.
  w.code(2, 2);  // a literal 0
  for (int i = 0; i < 400; ++i) {
    w.code(0, 1);  // length 258
    w.code(0, 1);  // distance 1
  }
  w.code(3, 2);  // end of block
  w.bits(0, 1);  // a stored block, not final
  w.bits(0, 2);
  w.to_byte();
  w.bits(2, 16);
  w.bits(0xFFFD, 16);
  return w.bytes();
}

/// About @p length bytes (whole units) of crafted image @p kind.
inline Bytes image(Kind kind, std::size_t length) {
  Bytes unit;
  switch (kind) {
    case STORED_CHAIN_ZLIB:
      unit = {0x78, 0xDA, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
      break;
    case STORED_CHAIN_1172:
      unit = {0x11, 0x72, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
      break;
    case STORED_CHAIN_1173:
      unit = {0x11, 0x73, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00};
      break;
    case MATCH_BOMB:
      unit = match_bomb_unit();
      break;
    case FIXED_EVERY_4:
      unit = {0x11, 0x72, 0x03, 0x00};
      break;
  }
  Bytes out;
  out.reserve(length + unit.size());
  while (out.size() + unit.size() <= length) {
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

/// Every kind, for tables.
constexpr Kind ALL[] = {STORED_CHAIN_ZLIB, STORED_CHAIN_1172, STORED_CHAIN_1173, MATCH_BOMB,
                        FIXED_EVERY_4};

}  // namespace crafted
