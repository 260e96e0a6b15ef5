// The one copy loop of the file layer: exactly the count asked for, or to
// the end; a source that ends first and a destination that fills up are
// failures that keep what was copied.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "fs/files.h"
#include "test_support.h"

namespace {

TEST(CopyBytes, CopiesExactlyTheCountAcrossBlocks) {
  const Bytes data = random_bytes(200000, 14);  // several copy blocks and a partial one
  std::FILE* source = stream_with(data);
  std::FILE* destination = std::tmpfile();
  EXPECT_EQ(copy_bytes(source, destination, 150001).end, CopyEnd::Done);
  EXPECT_EQ(contents_of(destination), Bytes(data.begin(), data.begin() + 150001));
  std::fclose(source);
  std::fclose(destination);
}

TEST(CopyBytes, CopiesToTheEndWhenAskedTo) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{64 * 1024}, std::size_t{200000}}) {
    const Bytes data = random_bytes(size, 15);
    std::FILE* source = stream_with(data);
    std::FILE* destination = std::tmpfile();
    EXPECT_EQ(copy_bytes(source, destination, COPY_TO_END).end, CopyEnd::Done) << size;
    EXPECT_EQ(contents_of(destination), data) << size;
    std::fclose(source);
    std::fclose(destination);
  }
}

TEST(CopyBytes, ASourceThatEndsFirstIsAFailureThatKeepsWhatWasRead) {
  std::FILE* source = stream_with(bytes_of("short"));
  std::FILE* destination = std::tmpfile();
  CopyResult outcome = copy_bytes(source, destination, 100);
  EXPECT_EQ(outcome.end, CopyEnd::ReadFailed);
  EXPECT_EQ(outcome.error_number, 0);  // no read error: the file ended
  EXPECT_EQ(outcome.copied, 5u);
  EXPECT_EQ(contents_of(destination), bytes_of("short"));
  std::fclose(source);
  std::fclose(destination);

  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  source = stream_with(bytes_of("data"));
  outcome = copy_bytes(source, full, 4);
  EXPECT_EQ(outcome.end, CopyEnd::WriteFailed);
  EXPECT_EQ(outcome.error_number, ENOSPC);
  std::fclose(source);
  std::fclose(full);
}

}  // namespace
