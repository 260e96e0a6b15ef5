// Staging: the copy is the whole input, whatever position it was left at.
#include <gtest/gtest.h>

#include "front/target_menu.h"
#include "test_support.h"

namespace {

TEST(StageInput, CopiesTheWholeInputFromItsFirstByte) {
  const Bytes samples[] = {Bytes{}, Bytes{0x42}, bytes_of("\x11\x74 plain data"),
                           random_bytes(70000, 4)};
  for (const Bytes& data : samples) {
    std::FILE* input = stream_with(data);
    std::fseek(input, 2, SEEK_SET);  // where reading the first bytes leaves it
    std::FILE* staging = stage_input(input, "input");
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(std::ftell(staging), 0);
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
    std::fputs(stage_input(input, "input") == nullptr ? "[none]" : "[staged]", stderr);
  });
  EXPECT_EQ(output.err, "Tavrelo: input: error reading input: Bad file descriptor\n[none]");
}

}  // namespace
