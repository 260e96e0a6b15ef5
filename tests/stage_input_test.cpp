// Staging: the copy is the whole input, whatever position it was left at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "convert/input.h"
#include "test_support.h"

namespace {

TEST(StageInput, CopiesTheWholeInputFromItsFirstByte) {
  // The first two samples are shorter than the two bytes read ahead. The third starts with 0x11
  // like a game header, but its second byte is neither 0x72 nor 0x73.
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(70000, 4)};
  for (const Bytes& data : samples) {
    std::FILE* input = stream_with(data);
    FirstBytes first;
    // Leaves the stream at offset 0, 1 or 2, depending on the sample, so a copy made from the
    // current position would lack its first bytes.
    first.got = std::fread(first.bytes, 1, 2, input);  // as recognition leaves it
    StagedInput staged;
    StagingFailure failure;
    ASSERT_TRUE(stage_input(input, first, staged, failure));
    // Checked before contents_of reads the file: the copy is handed over rewound.
    EXPECT_EQ(std::ftell(staged.file.get()), 0);
    EXPECT_EQ(staged.length, data.size());
    EXPECT_EQ(contents_of(staged.file.get()), data) << data.size();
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
    // The writer needs its own thread: once the pipe is full, write blocks until stage_input reads
    // from the other end.
    std::thread writer([&] {
      std::size_t done = 0;
      while (done < data.size()) {
        // write may take only part of what it is offered, so the loop goes on from the count done
        // so far.
        const ssize_t wrote = write(ends[1], data.data() + done, data.size() - done);
        if (wrote <= 0) {
          break;
        }
        done += static_cast<std::size_t>(wrote);
      }
      // The reader sees the end of the input only when the write end is closed.
      close(ends[1]);
    });
    std::FILE* input = fdopen(ends[0], "rb");
    ASSERT_NE(input, nullptr);
    FirstBytes first;
    // A pipe cannot be rewound, so these bytes now exist only in first and must be put ahead of
    // the rest.
    first.got = std::fread(first.bytes, 1, 2, input);
    StagedInput staged;
    StagingFailure failure;
    // The result is asserted only after the join, because a failed ASSERT returns at once and
    // destroying a thread that is still joinable ends the program.
    const bool ok = stage_input(input, first, staged, failure);
    writer.join();
    std::fclose(input);
    ASSERT_TRUE(ok);
    EXPECT_EQ(staged.length, data.size());
    EXPECT_EQ(contents_of(staged.file.get()), data) << data.size();
  }
}

TEST(StageInput, UnreadableInputIsReported) {
  ScratchDir dir;
  const std::string path = dir.file("input");
  write_file(path, bytes_of("data"));
  const ChildOutput output = run_in_child([&] {
    std::FILE* input = std::fopen(path.c_str(), "ab");  // reads fail
    StagedInput staged;
    StagingFailure failure;
    // The marker printed in each branch shows in the captured text which way the call went.
    if (stage_input(input, FirstBytes{}, staged, failure)) {
      std::fputs("[staged]", stderr);
    } else {
      report_staging_failure("input", failure);
      std::fputs("[none]", stderr);
    }
  });
  EXPECT_EQ(output.err, "Tavrelo: input: error reading input: Bad file descriptor\n[none]");
}

}  // namespace
