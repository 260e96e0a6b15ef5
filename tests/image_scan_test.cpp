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

#include "crafted_images.h"
#include "image/image_scan.h"
#include "synthetic_image.h"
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

TEST(ImageScan, TrialsOverCraftedImagesCostAConstantTimesTheirBytes) {
  // Each image makes every candidate's stream run on to its end, or expand
  // a thousandfold, or be tried every few bytes; none holds a container.
  // What the trials walk and decode stays within a constant of the image,
  // at each size alike.
  for (crafted::Kind kind : crafted::ALL) {
    for (std::size_t length : {std::size_t{128} << 10, std::size_t{512} << 10}) {
      SCOPED_TRACE(std::string(crafted::name_of(kind)) + ", " + std::to_string(length));
      const Bytes image = crafted::image(kind, length);
      MemoryImage reader(image);
      ScanOutcome outcome;
      EXPECT_EQ(scan(reader, image.size(), DEFAULT_MIN_PACKED, &outcome), std::vector<Row>{});
      EXPECT_EQ(outcome.status, SCAN_DONE);
      EXPECT_LE(outcome.trial_work, 64 * image.size());
    }
  }
}

TEST(ImageScan, AnEmptyImageHoldsNothing) {
  const Bytes none;
  EXPECT_EQ(scan(none), std::vector<Row>{});
  EXPECT_EQ(scan(Bytes{0x11}), std::vector<Row>{});
  EXPECT_EQ(scan(Bytes{0x11, 0x72}), std::vector<Row>{});
}

}  // namespace
