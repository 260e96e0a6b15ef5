// Cleaning a path pasted at the input prompt.
#include <gtest/gtest.h>

#include "dialogue/pasted_path.h"

namespace {

TEST(PastedPath, TakesOffTrailingBlanksThenOnePairOfQuotes) {
  struct Case {
    const char* line;
    const char* path;
  };
  const Case cases[] = {
      {"'/home/me/level 1.1172' ", "/home/me/level 1.1172"},
      {"\"C:\\games\\level.1172\"", "C:\\games\\level.1172"},
      {"game.1172 \t ", "game.1172"},
      {"''game.1172''", "'game.1172'"},  // one pair only
      {"  game.1172", "  game.1172"},    // leading blanks may belong to the name
      {"'game.1172\"", "'game.1172\""},  // quotes that do not pair stay
      {"'game.1172' x", "'game.1172' x"},
      {"'", "'"},
      {"''", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pasted_path(c.line), c.path) << '[' << c.line << ']';
  }
}

}  // namespace
