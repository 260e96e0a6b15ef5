// The words for each codec status, byte for byte: the messages that both
// front doors put after a file's name.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "codec/status_text.h"

namespace {

TEST(CodecStatusText, FixedTextsAndNoneForTheRest) {
  struct Case {
    int code;
    const char* expected;
  };
  const Case cases[] = {
      {Z_VERSION_ERROR, "zlib version mismatch!\n"},
      {Z_MEM_ERROR, "out of memory\n"},
      {Z_DATA_ERROR, "invalid or incomplete deflate data\n"},
      {Z_STREAM_ERROR, "invalid compression level\n"},
      {Z_BUF_ERROR, ""},
      {Z_OK, ""},
      {Z_STREAM_END, ""},
      {Z_NEED_DICT, ""},
      {-7, ""},
      {Z_ERRNO, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(codec_status_text(c.code)), c.expected) << c.code;
  }
}

}  // namespace
