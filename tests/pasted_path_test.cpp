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

TEST(PastedPath, ReadsBackslashEscapesAndAHomeAsAShellWould) {
  struct Case {
    const char* line;
    const char* home;  // null for none
    const char* path;
  };
  const Case cases[] = {
      {"my\\ level.1172", "/h", "my level.1172"},
      {"my\\ level.1172  \t", "/h", "my level.1172"},
      {"name\\ ", "/h", "name "},   // an escaped blank is part of the name
      {"name\\  ", "/h", "name "},  // the unescaped one after it is not
      {"a\\\\b", "/h", "a\\b"},
      {"a\\", "/h", "a\\"},  // nothing to escape at the end
      {"~/x\\ y", "/home/me", "/home/me/x y"},
      {"~/x", "/home/me/", "/home/me/x"},
      {"~/x", "", "~/x"},
      {"~/x", nullptr, "~/x"},
      {"~x", "/h", "~x"},
      {"a/~/x", "/h", "a/~/x"},
      {"\\~/x", "/h", "~/x"},
      {"", "/h", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unescaped_path(c.line, c.home), c.path) << '[' << c.line << ']';
  }
}

}  // namespace
