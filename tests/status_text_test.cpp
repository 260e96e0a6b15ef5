// The words for each codec status, byte for byte: the messages that both
// front doors put after a file's name.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "codec/status_text.h"

namespace {

TEST(CodecStatusText, FixedTextsAndNoneForTheRest) {
  struct Case {
    CodecStatus status;
    int library_code;
    const char* expected;
  };
  const Case cases[] = {
      {CodecStatus::SetupFailed, Z_VERSION_ERROR, "zlib version mismatch!"},
      {CodecStatus::NoMemory, 0, "out of memory"},
      {CodecStatus::SetupFailed, Z_MEM_ERROR, "out of memory"},
      {CodecStatus::DataError, 0, "invalid or incomplete deflate data"},
      {CodecStatus::SetupFailed, Z_STREAM_ERROR, "invalid compression level"},
      {CodecStatus::SetupFailed, Z_BUF_ERROR, ""},
      {CodecStatus::SetupFailed, -7, ""},
      {CodecStatus::Ok, 0, ""},
      {CodecStatus::ReadFailed, 0, ""},
      {CodecStatus::WriteFailed, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(codec_status_text(c.status, c.library_code)), c.expected)
        << c.library_code;
  }
}

}  // namespace
