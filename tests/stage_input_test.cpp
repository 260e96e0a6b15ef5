// Staging: the copy is the whole input, whatever position it was left at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "convert/source.h"
#include "test_support.h"

namespace {

// Hands Source::stage() a stream from which up to two bytes were already read, and checks that the
// staged copy holds the input exactly once, from its first byte. Those bytes go in as an argument
// because a file can be rewound but a pipe cannot give them again. The last test passes none and
// makes the reads themselves fail.
TEST(StageInput, CopiesTheWholeInputFromItsFirstByte) {
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(70000, 4)};
  for (const Bytes& data : samples) {
    std::FILE* input = stream_with(data);
    unsigned char first[2];
    const std::size_t got = std::fread(first, 1, 2, input);  // as recognition leaves it
    Source source;
    source.open_stream(input, "input");
    ASSERT_TRUE(source.stage(first, got));
    EXPECT_EQ(std::ftell(source.stream()), 0);
    EXPECT_EQ(source.measured_length(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(contents_of(source.stream()), data) << data.size();
    // The input is borrowed: still open, and still usable.
    EXPECT_EQ(std::fseek(input, 0, SEEK_SET), 0);
    std::fclose(input);
  }
}

TEST(StageInput, APipeIsCopiedToItsEndBehindTheBytesAlreadyRead) {
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(300000, 5)};  // more than a pipe holds
  for (const Bytes& data : samples) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The largest sample would block a writer on the same thread before anything was read. Closing
    // the write end is what lets the reader see the end of the input.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t wrote = write(ends[1], data.data() + done, data.size() - done);
        if (wrote <= 0) {
          break;
        }
        done += static_cast<std::size_t>(wrote);
      }
      close(ends[1]);
    });
    std::FILE* input = fdopen(ends[0], "rb");
    ASSERT_NE(input, nullptr);
    unsigned char first[2];
    const std::size_t got = std::fread(first, 1, 2, input);
    Source source;
    source.open_stream(input, "input");
    const bool ok = source.stage(first, got);
    // The result is checked only after the join, since a failed ASSERT returns at once and
    // destroying a thread that is still joinable ends the whole program.
    writer.join();
    std::fclose(input);
    ASSERT_TRUE(ok);
    EXPECT_EQ(source.measured_length(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(contents_of(source.stream()), data) << data.size();
  }
}

TEST(StageInput, UnreadableInputIsReported) {
  ScratchDir dir;
  const std::string path = dir.file("input");
  write_file(path, bytes_of("data"));
  const ChildOutput output = run_in_child([&] {
    // Append mode opens the file for writing only, which gives EBADF on a read. The message must
    // be out before stage() returns false, hence its place ahead of "[none]".
    std::FILE* input = std::fopen(path.c_str(), "ab");  // reads fail
    Source source;
    source.open_stream(input, "input");
    std::fputs(source.stage(nullptr, 0) ? "[staged]" : "[none]", stderr);
  });
  EXPECT_EQ(output.err, "Tavrelo: input: error reading input: Bad file descriptor\n[none]");
}

}  // namespace
