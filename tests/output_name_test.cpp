// Output names formed from the input path.
#include <gtest/gtest.h>

#include "convert/output_name.h"

namespace {

// Each row pairs a path and mode with the exact name expected back; the tests compare strings
// only, so the paths need not exist.
struct NameCase {
  const char* input;
  Mode mode;
  const char* output;
};

// Leading dots of the component are not the cut: "..hidden.x" loses only ".x" and becomes
// "..hidden.bin".
TEST(OutputName, CutsTheLastComponentAtItsFirstDot) {
  // The mode alone picks the new ending, so packing "level.1172" as 1172 yields the input's own
  // name.
  const NameCase cases[] = {
      {"game.1172", Mode::MODE_UNPACK, "game.bin"},
      {"dir/game.1173", Mode::MODE_UNPACK, "dir/game.bin"},
      {"../data/x.1172", Mode::MODE_UNPACK, "../data/x.bin"},
      {".hidden", Mode::MODE_UNPACK, ".hidden.bin"},
      {"..hidden.x", Mode::MODE_UNPACK, "..hidden.bin"},
      {"a.b.c", Mode::MODE_UNPACK, "a.bin"},
      {"noext", Mode::MODE_UNPACK, "noext.bin"},
      {"my.dir/game.1172", Mode::MODE_UNPACK, "my.dir/game.bin"},
      {"/home/u/.cfg/x.1172", Mode::MODE_UNPACK, "/home/u/.cfg/x.bin"},
      {"my.dir\\game.1172", Mode::MODE_UNPACK, "my.bin"},  // a backslash is no separator here
      {"...", Mode::MODE_UNPACK, "....bin"},               // dots only: kept whole
      {"level.raw", Mode::MODE_PACK_1173, "level.1173"},
      {"level.raw", Mode::MODE_PACK_1172, "level.1172"},
      {"level.1172", Mode::MODE_PACK_1172, "level.1172"},
  };
  for (const auto& c : cases) {
    // The input is printed on failure because all rows share this line.
    EXPECT_EQ(derive_output_name(c.input, c.mode, "/"), c.output) << c.input;
  }
}

TEST(OutputName, EverySeparatorGivenEndsTheDirectoryPart) {
  // With "/" alone this path gives "my.bin"; here the backslash shields the folder's dot.
  EXPECT_EQ(derive_output_name("my.dir\\game.1172", Mode::MODE_UNPACK, "/\\"), "my.dir\\game.bin");
  // The last separator of either kind counts, leaving "x.1173" to be cut.
  EXPECT_EQ(derive_output_name("C:\\a.b/c.d\\x.1173", Mode::MODE_UNPACK, "/\\"),
            "C:\\a.b/c.d\\x.bin");
}

}  // namespace
