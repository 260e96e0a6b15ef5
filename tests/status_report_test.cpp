// The reporter's table, checked byte for byte on a child's standard error,
// including the two indicators it reads for Z_ERRNO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "codec/status_report.h"
#include "test_support.h"

namespace {

std::string stderr_of(const std::function<void()>& body) {
  return run_in_child(body).err;
}

// Makes reads from standard input fail, which sets its error indicator.
void break_stdin() {
  const int write_only = open("/dev/null", O_WRONLY);
  dup2(write_only, STDIN_FILENO);
  std::getc(stdin);
}

// Makes writes to standard output fail, which sets its error indicator.
void break_stdout() {
  const int full = open("/dev/full", O_WRONLY);
  dup2(full, STDOUT_FILENO);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::fputs("x", stdout);
}

TEST(ReportCodecStatus, FixedTextsAfterThePrefix) {
  struct Case {
    int code;
    const char* expected;
  };
  const Case cases[] = {
      {Z_VERSION_ERROR, "Tavrelo: zlib version mismatch!\n"},
      {Z_MEM_ERROR, "Tavrelo: out of memory\n"},
      {Z_DATA_ERROR, "Tavrelo: invalid or incomplete deflate data\n"},
      {Z_STREAM_ERROR, "Tavrelo: invalid compression level\n"},
      {Z_BUF_ERROR, "Tavrelo: "},
      {Z_OK, "Tavrelo: "},
      {Z_STREAM_END, "Tavrelo: "},
      {Z_NEED_DICT, "Tavrelo: "},
      {-7, "Tavrelo: "},
      {Z_ERRNO, "Tavrelo: "},  // neither standard stream has failed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stderr_of([&] { report_codec_status(c.code); }), c.expected) << c.code;
  }
}

TEST(ReportCodecStatus, ErrnoNamesTheFailedStandardStreams) {
  EXPECT_EQ(stderr_of([] {
              break_stdin();
              break_stdout();
              report_codec_status(Z_ERRNO);
            }),
            "Tavrelo: error reading stdin\nerror writing stdout\n");
  EXPECT_EQ(stderr_of([] {
              break_stdout();
              report_codec_status(Z_ERRNO);
            }),
            "Tavrelo: error writing stdout\n");
  EXPECT_EQ(stderr_of([] {
              break_stdin();
              report_codec_status(Z_ERRNO);
              // The indicator is read, not cleared.
              std::fputs(std::ferror(stdin) ? "still set" : "cleared", stderr);
            }),
            "Tavrelo: error reading stdin\nstill set");
}

TEST(ReportCodecStatus, RemembersNothingBetweenCalls) {
  EXPECT_EQ(stderr_of([] {
              report_codec_status(Z_MEM_ERROR);
              report_codec_status(Z_BUF_ERROR);
            }),
            "Tavrelo: out of memory\nTavrelo: ");
}

}  // namespace
