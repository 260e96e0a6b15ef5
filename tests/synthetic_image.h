// A synthetic image: containers of every kind, some the image rule takes and
// some it must not, between fillers that look like what images hold, and the
// rows the rule must give for it. Shared by the tests of the scan and of
// extraction.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "format/formats.h"
#include "test_support.h"

struct Row {
  std::uint64_t offset;
  InputKind kind;
  std::uint64_t slot;
  std::uint64_t unpacked;
  bool operator==(const Row& o) const {
    return offset == o.offset && kind == o.kind && slot == o.slot && unpacked == o.unpacked;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.offset << ", kind " << row.kind << ", slot " << row.slot << ", unpacked "
             << row.unpacked << "}";
}

inline Bytes header_1173(std::size_t length) {
  return {0x11, 0x73, static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds an image piece by piece, noting the rows the rule must give.
class ImageBuilder {
 public:
  /// Bytes that hold no container.
  void filler(const Bytes& bytes) { image_ = concat(image_, bytes); }
  /// A container, and whether the rule takes it (by default, and with
  /// --min-packed 1).
  void container(const Bytes& bytes, InputKind kind, std::size_t unpacked, bool taken,
                 bool taken_with_min_1 = true) {
    const Row row{image_.size(), kind, bytes.size(), unpacked};
    if (taken) {
      rows_.push_back(row);
    }
    if (taken || taken_with_min_1) {
      rows_min_1_.push_back(row);
    }
    image_ = concat(image_, bytes);
  }
  const Bytes& image() const { return image_; }
  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<Row>& rows_min_1() const { return rows_min_1_; }

 private:
  Bytes image_;
  std::vector<Row> rows_;
  std::vector<Row> rows_min_1_;
};

inline Bytes c1172(const Bytes& deflate) {
  return concat({0x11, 0x72}, deflate);
}

// Bytes laid out as game data often is: little-endian words counting up,
// names, and the signatures' bytes in places where they begin nothing.
inline Bytes structured_bytes(std::size_t length) {
  Bytes out;
  for (unsigned i = 0; out.size() < length; ++i) {
    const unsigned word = i * 0x01000193u;
    out.insert(out.end(), {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                           0x00, 0x00, 0x11, 0xFF, 0xFF, 0x00, 0x00, 0x78});
    const std::string name = "obj_" + std::to_string(i);
    out.insert(out.end(), name.begin(), name.end());
  }
  out.resize(length);
  return out;
}

inline Bytes repeated(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) {
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

/// The image, with a container of each kind the rule weighs.
ImageBuilder the_image();
