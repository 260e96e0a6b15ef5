// The CRC-32 that the rebuild and the extraction keep in the index: zlib's,
// over any length, in one call or in pieces alike.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "convert/image_packing.h"
#include "test_support.h"

namespace {

TEST(Crc32Of, IsZlibsOverWholeDataAndOverItsPieces) {
  const Bytes data = random_bytes(200000, 3);
  const std::size_t lengths[] = {0, 1, 4095, 65536, data.size()};
  for (const std::size_t length : lengths) {
    const auto expected =
        static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(length)));
    EXPECT_EQ(crc32_of(0, data.data(), length), expected) << length;
    // Continued from a first piece, as a file is read piece by piece.
    const std::size_t first = length / 3;
    EXPECT_EQ(crc32_of(crc32_of(0, data.data(), first), data.data() + first, length - first),
              expected)
        << length;
  }
}

// A buffer past 4 GiB costs nothing but address space: untouched pages of
// an anonymous mapping read as zeros, and only the last one is written.
TEST(Crc32Of, CountsEveryBytePastFourGiB) {
  const std::uint64_t zeros = std::uint64_t{1} << 32;
  const unsigned char tail[] = "past 4 GiB";
  const std::uint64_t length = zeros + sizeof tail;
  void* mapped = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED) << "no 4 GiB of address space";
  auto* bytes = static_cast<unsigned char*>(mapped);
  std::memcpy(bytes + zeros, tail, sizeof tail);
  const std::uint32_t got = crc32_of(0, bytes, length);
  munmap(mapped, static_cast<std::size_t>(length));

  // The expected value, from a mebibyte of zeros doubled up to 4 GiB by
  // zlib's own combination of CRCs.
  const Bytes mebibyte(std::size_t{1} << 20, 0);
  uLong expected = crc32(0, mebibyte.data(), static_cast<uInt>(mebibyte.size()));
  for (std::uint64_t reached = mebibyte.size(); reached < zeros; reached *= 2) {
    expected = crc32_combine(expected, expected, static_cast<z_off_t>(reached));
  }
  expected = crc32_combine(expected, crc32(0, tail, sizeof tail), sizeof tail);
  EXPECT_EQ(got, static_cast<std::uint32_t>(expected));
}

}  // namespace
