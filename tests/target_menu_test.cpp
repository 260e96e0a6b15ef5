// Staging: the copy is the whole input, whatever position it was left at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "front/target_menu.h"
#include "test_support.h"

namespace {

// Hands stage_input a stream whose first two bytes have been read already, and expects a stream
// holding the whole input back. A temporary file stands for seekable input and a pipe for input
// that cannot be rewound. The last test expects null and a message when reading fails.
TEST(StageInput, CopiesTheWholeInputFromItsFirstByte) {
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(70000, 4)};
  for (const Bytes& data : samples) {
    std::FILE* input = stream_with(data);
    unsigned char first[2] = {0, 0};
    const std::size_t got = std::fread(first, 1, 2, input);  // as recognition leaves it
    std::FILE* staging = stage_input(input, "input", first, got);
    ASSERT_NE(staging, nullptr);
    // Checked before contents_of, which rewinds the stream itself.
    EXPECT_EQ(std::ftell(staging), 0);
    EXPECT_EQ(contents_of(staging), data) << data.size();
    std::fclose(staging);
  }
}

TEST(StageInput, APipeIsCopiedToItsEndBehindTheBytesAlreadyRead) {
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(300000, 5)};  // more than a pipe holds
  for (const Bytes& data : samples) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Written from a second thread, since a full pipe blocks the writer until the code below
    // reads.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < data.size()) {
        const ssize_t wrote = write(ends[1], data.data() + done, data.size() - done);
        if (wrote <= 0) {
          break;
        }
        done += static_cast<std::size_t>(wrote);
      }
      // End of file comes only with this close; even the empty sample's fread waits for it.
      close(ends[1]);
    });
    std::FILE* input = fdopen(ends[0], "rb");
    ASSERT_NE(input, nullptr);
    unsigned char first[2] = {0, 0};
    const std::size_t got = std::fread(first, 1, 2, input);
    std::FILE* staging = stage_input(input, "input", first, got);
    // Joined before the assertion, which returns on failure: destroying a joinable thread ends the
    // program.
    writer.join();
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(contents_of(staging), data) << data.size();
    std::fclose(staging);
  }
}

TEST(StageInput, UnreadableInputIsReported) {
  ScratchDir dir;
  const std::string path = dir.file("input");
  write_file(path, bytes_of("data"));
  const ChildOutput output = run_in_child([&] {
    std::FILE* input = std::fopen(path.c_str(), "ab");  // reads fail
    // The child's memory is its own, so the result travels as text, after the message.
    std::fputs(stage_input(input, "input", nullptr, 0) == nullptr ? "[none]" : "[staged]", stderr);
  });
  EXPECT_EQ(output.err, "Tavrelo: input: error reading input: Bad file descriptor\n[none]");
}

}  // namespace
