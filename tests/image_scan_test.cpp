// The scan of an image: a synthetic image of containers of every kind, some
// the rule takes and some it must not, between fillers that look like what
// images hold; the scan must list exactly the containers taken, with their
// offsets and slots, whatever the window boundaries and however read.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_scan.h"
#include "test_support.h"

namespace {

// An image in memory, optionally failing or ending early at an offset.
class MemoryImage : public ImageReader {
 public:
  explicit MemoryImage(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t fail_at = UINT64_MAX;  ///< reads reaching here fail with EIO
  std::uint64_t ends_at = UINT64_MAX;  ///< reads give nothing from here on
  std::int64_t read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) override {
    if (offset + length > fail_at) {
      errno = EIO;
      return -1;
    }
    const std::uint64_t end = bytes_.size() < ends_at ? bytes_.size() : ends_at;
    const std::size_t got =
        offset >= end ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, end - offset));
    std::memcpy(buffer, bytes_.data() + offset, got);
    return static_cast<std::int64_t>(got);
  }

 private:
  const Bytes& bytes_;
};

struct Row {
  std::uint64_t offset;
  InputKind kind;
  std::uint64_t slot;
  std::uint64_t unpacked;
  bool operator==(const Row& o) const {
    return offset == o.offset && kind == o.kind && slot == o.slot && unpacked == o.unpacked;
  }
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << "{" << row.offset << ", kind " << row.kind << ", slot " << row.slot << ", unpacked "
             << row.unpacked << "}";
}

std::vector<Row> scan(ImageReader& image, std::uint64_t length, std::uint64_t min_packed,
                      ScanOutcome* outcome = nullptr) {
  std::vector<Row> rows;
  ScanSettings settings;
  settings.min_packed = min_packed;
  const ScanOutcome result = scan_image(image, length, settings, [&](const FoundContainer& f) {
    rows.push_back({f.offset, f.kind, f.slot, f.unpacked});
    return true;
  });
  if (outcome != nullptr) {
    *outcome = result;
  }
  return rows;
}

std::vector<Row> scan(const Bytes& image, std::uint64_t min_packed = DEFAULT_MIN_PACKED) {
  MemoryImage reader(image);
  return scan(reader, image.size(), min_packed);
}

Bytes header_1173(std::size_t length) {
  return {0x11, 0x73, static_cast<unsigned char>(length >> 16),
          static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

Bytes concat(Bytes a, const Bytes& b) {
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

Bytes c1172(const Bytes& deflate) {
  return concat({0x11, 0x72}, deflate);
}

// Bytes laid out as game data often is: little-endian words counting up,
// names, and the signatures' bytes in places where they begin nothing.
Bytes structured_bytes(std::size_t length) {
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

Bytes repeated(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) {
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

ImageBuilder the_image() {
  const Bytes text = text_like_bytes(6000);
  const Bytes small = bytes_of("a short asset, a short asset");
  const Bytes stored_data = random_bytes(300, 7);
  ImageBuilder b;
  // At offset 0, a dynamic first block.
  b.container(c1172(deflate_raw(text, 9, Z_DEFAULT_STRATEGY)), KIND_1172, text.size(), true);
  b.filler(random_bytes(4000, 1));
  b.container(c1172(deflate_raw(text, 9, Z_FIXED)), KIND_1172, text.size(), true);
  b.filler(Bytes(1000, 0));
  // Fixed but under 64 bytes of DEFLATE data: only --min-packed 1 takes it.
  const Bytes short_fixed = deflate_raw(small, 9, Z_FIXED);
  EXPECT_LT(short_fixed.size(), DEFAULT_MIN_PACKED);
  b.container(c1172(short_fixed), KIND_1172, small.size(), false, true);
  b.filler(repeated({0x11, 0x72}, 700));
  b.container(c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY)), KIND_1172, stored_data.size(),
              true);
  b.filler(structured_bytes(5000));
  b.container(concat(header_1173(text.size()), deflate_raw(text, 9, Z_DEFAULT_STRATEGY)), KIND_1173,
              text.size(), true);
  b.filler(random_bytes(2000, 2));
  // A wrong length field, too small and too large.
  b.container(concat(header_1173(text.size() - 1), deflate_raw(text, 9, Z_DEFAULT_STRATEGY)),
              KIND_1173, text.size(), false, false);
  b.filler(Bytes(64, 0));
  b.container(concat(header_1173(text.size() + 1), deflate_raw(text, 9, Z_FIXED)), KIND_1173,
              text.size(), false, false);
  b.filler(repeated({0x11, 0x72, 0x11, 0xFF, 0xFF, 0x00, 0x00}, 300));
  const Bytes zlib_right = zlib_compress(text);
  b.container(zlib_right, KIND_ZLIB, text.size(), true);
  b.filler(random_bytes(3000, 3));
  Bytes zlib_wrong = zlib_right;
  zlib_wrong.back() ^= 0x40;
  b.container(zlib_wrong, KIND_ZLIB, text.size(), false, false);
  b.filler(Bytes(500, 0));
  // Back to back, no gap: a 1173, a zlib stream and a 1172 with a stored
  // first block.
  const Bytes more = text_like_bytes(2500);
  b.container(concat(header_1173(more.size()), deflate_raw(more, 9, Z_DEFAULT_STRATEGY)), KIND_1173,
              more.size(), true);
  b.container(zlib_compress(more), KIND_ZLIB, more.size(), true);
  b.container(c1172(deflate_raw(stored_data, 0, Z_DEFAULT_STRATEGY)), KIND_1172, stored_data.size(),
              true);
  b.filler(structured_bytes(3000));
  // A container inside a taken one's slot is never tried: a stored 1172
  // whose data is itself a 1173 container.
  const Bytes inner = concat(header_1173(more.size()), deflate_raw(more, 9, Z_DEFAULT_STRATEGY));
  b.container(c1172(deflate_raw(inner, 0, Z_DEFAULT_STRATEGY)), KIND_1172, inner.size(), true);
  b.filler(random_bytes(1000, 4));
  // A failed candidate is passed over by one byte only: a 1173 with a wrong
  // length field whose stored data holds a container, which is found.
  const Bytes outer = concat(header_1173(1), deflate_raw(inner, 0, Z_DEFAULT_STRATEGY));
  b.filler(Bytes(outer.begin(), outer.begin() + 10));  // headers: 5 + stored block's 5
  b.container(inner, KIND_1173, more.size(), true);
  b.filler(random_bytes(2000, 5));
  // Ends at the image's last byte.
  b.container(c1172(deflate_raw(more, 9, Z_DEFAULT_STRATEGY)), KIND_1172, more.size(), true);
  return b;
}

TEST(ImageScan, ListsExactlyTheContainersTheRuleTakes) {
  const ImageBuilder built = the_image();
  EXPECT_EQ(scan(built.image()), built.rows());
  EXPECT_EQ(scan(built.image(), 1), built.rows_min_1());
}

TEST(ImageScan, AContainerCutOffByTheImagesEndIsNotFound) {
  const ImageBuilder built = the_image();
  const Bytes big = random_bytes(20000, 9);
  const Bytes last = concat(header_1173(big.size()), deflate_raw(big, 9, Z_DEFAULT_STRATEGY));
  for (std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{6}, last.size() / 2, last.size() - 1}) {
    SCOPED_TRACE("cut after " + std::to_string(cut));
    const Bytes image =
        concat(built.image(), Bytes(last.begin(), last.begin() + static_cast<long>(cut)));
    EXPECT_EQ(scan(image), built.rows());
  }
}

TEST(ImageScan, FillerAloneHoldsNoContainer) {
  const Bytes fillers[] = {random_bytes(3 << 20, 11),           Bytes(1 << 20, 0),
                           repeated({0x11, 0x72}, 100000),      repeated({0x78, 0xDA}, 100000),
                           repeated({0x11, 0x73, 0x00}, 50000), structured_bytes(1 << 20)};
  for (const Bytes& filler : fillers) {
    EXPECT_EQ(scan(filler), std::vector<Row>{});
    EXPECT_EQ(scan(filler, 1), std::vector<Row>{});
  }
}

TEST(ImageScan, ContainersAcrossTheReadPiecesAreFoundWhole) {
  // Containers laid so that their headers and slots straddle the pieces in
  // which the image is read, whatever their size within a few MiB.
  const Bytes text = text_like_bytes(3000);
  const Bytes container =
      concat(header_1173(text.size()), deflate_raw(text, 9, Z_DEFAULT_STRATEGY));
  const Bytes large_data = random_bytes(1500000, 12);
  const Bytes large = c1172(deflate_raw(large_data, 1, Z_DEFAULT_STRATEGY));
  for (std::size_t shift : {1u, 2u, 5u, 9u, 10u, 11u, 300u, 4096u}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    ImageBuilder b;
    for (std::size_t mib = 1; mib <= 3; ++mib) {
      b.filler(Bytes((mib << 20) - shift - b.image().size(), 0));
      b.container(container, KIND_1173, text.size(), true);
    }
    b.container(large, KIND_1172, large_data.size(), true);
    b.filler(Bytes(shift, 0x11));
    EXPECT_EQ(scan(b.image()), b.rows());
  }
}

TEST(ImageScan, AFileIsScannedAsMemoryIs) {
  const ImageBuilder built = the_image();
  ScratchDir dir;
  write_file(dir.file("game.img"), built.image());
  std::FILE* file = std::fopen(dir.file("game.img").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  FileImageReader reader(file);
  EXPECT_EQ(scan(reader, built.image().size(), DEFAULT_MIN_PACKED), built.rows());
  std::fclose(file);
}

TEST(ImageScan, AFailedReadEndsTheScanAfterTheRowsBeforeIt) {
  // The image goes on past the first piece read, with a container whose
  // bytes cannot all be read.
  const ImageBuilder built = the_image();
  const Bytes text = text_like_bytes(400000);
  const Bytes last = c1172(deflate_raw(text, 1, Z_DEFAULT_STRATEGY));
  const Bytes padding(2u << 20, 0);
  const Bytes image = concat(concat(built.image(), padding), last);
  const std::uint64_t middle = built.image().size() + padding.size() + last.size() / 2;
  struct ReadCase {
    const char* what;
    bool fails;
    int error_number;
  };
  for (const ReadCase& c : {ReadCase{"read error", true, EIO}, ReadCase{"shrank", false, 0}}) {
    SCOPED_TRACE(c.what);
    MemoryImage reader(image);
    (c.fails ? reader.fail_at : reader.ends_at) = middle;
    ScanOutcome outcome;
    const std::vector<Row> rows = scan(reader, image.size(), DEFAULT_MIN_PACKED, &outcome);
    EXPECT_EQ(outcome.status, SCAN_READ_FAILED);
    EXPECT_EQ(outcome.error_number, c.error_number);
    EXPECT_EQ(rows, built.rows());
  }
  // Read whole, the last container is there.
  EXPECT_EQ(scan(image).size(), built.rows().size() + 1);
}

TEST(ImageScan, TheCallerCanStopTheScan) {
  const ImageBuilder built = the_image();
  MemoryImage image(built.image());
  std::size_t calls = 0;
  const ScanOutcome outcome = scan_image(image, built.image().size(), ScanSettings{},
                                         [&](const FoundContainer&) { return ++calls < 2; });
  EXPECT_EQ(outcome.status, SCAN_STOPPED);
  EXPECT_EQ(calls, 2u);
}

TEST(ImageScan, AnEmptyImageHoldsNothing) {
  const Bytes none;
  EXPECT_EQ(scan(none), std::vector<Row>{});
  EXPECT_EQ(scan(Bytes{0x11}), std::vector<Row>{});
  EXPECT_EQ(scan(Bytes{0x11, 0x72}), std::vector<Row>{});
}

}  // namespace
