// Streams owned by their types: whatever path a run takes, it ends with
// nothing open but the three standard streams, and a FILE named "-" reads
// standard input without ever closing it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "test_support.h"

namespace {

class DescriptorsTest : public EndToEndTest {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& input,
                WatchedExit& watched) {
    return run_tool_watched(args, input, dir.path(), watched);
  }

  // The standard streams as the tool was started with them, and nothing else.
  static void expect_only_standard_streams(const WatchedExit& watched, const std::string& what) {
    ASSERT_EQ(watched.open_at_exit.size(), 3u)
        << what << ": " << ::testing::PrintToString(watched.open_at_exit);
    EXPECT_EQ(watched.open_at_exit[0], "0 -> " + watched.input_pipe) << what;
    EXPECT_EQ(watched.open_at_exit[1].rfind("1 -> pipe:[", 0), 0u) << what;
    EXPECT_EQ(watched.open_at_exit[2].rfind("2 -> pipe:[", 0), 0u) << what;
  }
};

TEST_F(DescriptorsTest, StandardInputNamedAsAFileIsNeverClosed) {
  const Bytes plain = text_like_bytes(70000);
  const std::string container(reinterpret_cast<const char*>(make_container(plain, 0x72).data()),
                              make_container(plain, 0x72).size());
  const std::string plain_text(plain.begin(), plain.end());
  struct Case {
    std::vector<std::string> args;
    std::string input;
    const char* written;  // the output file, if the operation writes one
    Bytes expected;
  };
  const Case cases[] = {
      {{"-2", "-o", "out.1172", "-"}, plain_text, "out.1172", make_container(plain, 0x72)},
      {{"-3", "-o", "out.1173", "-"}, plain_text, "out.1173", make_container(plain, 0x73)},
      {{"-d", "-o", "out.bin", "-"}, container, "out.bin", plain},
      {{"-t", "-"}, container, nullptr, {}},
      {{"-l", "-"}, container, nullptr, {}},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    WatchedExit watched;
    const RunResult result = run(c.args, c.input, watched);
    EXPECT_EQ(result.exit_status, 0) << what << result.err;
    EXPECT_EQ(result.err, "") << what;
    if (c.written != nullptr) {
      EXPECT_EQ(file(c.written), c.expected) << what;
    }
    expect_only_standard_streams(watched, what);
  }
}

TEST_F(DescriptorsTest, EveryEndOfARunLeavesOnlyTheStandardStreamsOpen) {
  const Bytes plain = random_bytes(50000, 3);
  put("game.1172", make_container(plain, 0x72));
  Bytes cut = make_container(plain, 0x73);
  cut.resize(cut.size() / 2);
  put("cut.1173", cut);
  put("level.raw", plain);
  // Outputs that cannot be opened: the output prompt comes, and the input
  // ends there.
  put("held.1172", make_container(plain, 0x72));
  ASSERT_EQ(mkdir(dir.file("held.bin").c_str(), 0755), 0);
  put("held.raw", plain);
  ASSERT_EQ(mkdir(dir.file("held.1173").c_str(), 0755), 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {{"game.1172"}, "", 0},                          // the dialogue unpacks
      {{"level.raw"}, "2", 0},                         // the dialogue packs from its staging copy
      {{"level.raw"}, "3", 0},                         // the same, into the other format
      {{"cut.1173"}, "", 1},                           // a failed unpacking keeps its salvage
      {{"level.raw"}, "0", 1},                         // key 0 on data that is not a stream
      {{"level.raw"}, " ", 0},                         // the menu left with the space bar
      {{"level.raw"}, "", 1},                          // the menu abandoned at the end of input
      {{"missing.raw"}, "", 1},                        // abandoned at the input prompt
      {{"held.1172"}, "", 1},                          // abandoned at the output prompt, unpacking
      {{"held.raw"}, "3", 1},                          // the same, packing
      {{"-d", "-f", "game.1172", "cut.1173"}, "", 1},  // one FILE fails, one works
      {{"-2", "-f", "level.raw"}, "", 0},              // packed straight from the file
      {{"-l", "game.1172", "cut.1173", "level.raw"}, "", 1},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.args) + " <" + c.input;
    WatchedExit watched;
    const RunResult result = run(c.args, c.input, watched);
    EXPECT_EQ(result.exit_status, c.status) << what << result.err;
    expect_only_standard_streams(watched, what);
  }
}

}  // namespace
