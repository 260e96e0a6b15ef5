// The input is read once, front to back, so it may be a FIFO or a pipe named
// by /dev/fd: nothing is reopened, repositioned or read twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "codec/stream_pipes.h"
#include "e2e_fixture.h"
#include "test_support.h"

namespace {

// Writes @p data into the FIFO @p path from another thread: @p first_part
// bytes, a pause long enough for the reader to take them alone, then the
// rest, then the end of input.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, Bytes data, std::size_t first_part)
      : thread_([path, data = std::move(data), first_part] {
          const int fd = open(path.c_str(), O_WRONLY);  // waits for the reader
          if (fd < 0) {
            return;
          }
          std::size_t done = 0;
          while (done < data.size()) {
            const std::size_t want = done < first_part ? first_part - done : data.size() - done;
            const ssize_t wrote = write(fd, data.data() + done, want);
            if (wrote <= 0) {
              break;
            }
            done += static_cast<std::size_t>(wrote);
            if (done == first_part) {
              std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
          }
          close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

// The statistics line the packer prints, in its own format.
std::string statistics_line(std::size_t plain_length, std::size_t compressed_length) {
  char text[128];
  std::snprintf(text, sizeof text, "\n%zX byte file compressed to %zX\n%3zu%% compression",
                plain_length, compressed_length, compressed_length * 100 / plain_length);
  return text;
}

class OnePassTest : public EndToEndTest {
 protected:
  std::string fifo(const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST_F(OnePassTest, RecognisedInputsUnpackFromAFifo) {
  const Bytes data = text_like_bytes(3 * CHUNK_SIZE + 99);
  struct Case {
    const char* name;
    Bytes contents;
    const char* output;
  };
  const Case cases[] = {
      {"game.1172", make_container(data, 0x72), "game.bin"},
      {"level.1173", make_container(data, 0x73), "level.bin"},
      {"stream.zlib", zlib_compress(data), "stream.bin"},
  };
  for (const auto& c : cases) {
    // In one go, and with the header on its own before a pause: the reader
    // must take the header as it comes and carry on from there.
    for (std::size_t first_part : {c.contents.size(), std::size_t{2}}) {
      const std::string path = fifo(c.name);
      RunResult result;
      {
        FifoWriter writer(path, c.contents, first_part);
        result = run_tool({c.name}, "", dir.path());
      }
      EXPECT_EQ(result.exit_status, 0) << c.name << first_part << result.err;
      EXPECT_EQ(result.out, CLOSING_AND_PAUSE) << c.name << first_part;
      EXPECT_EQ(result.err, "") << c.name << first_part;
      EXPECT_EQ(read_file(dir.file(c.output)), data) << c.name << first_part;
      unlink(path.c_str());
      unlink(dir.file(c.output).c_str());
    }
  }
}

TEST_F(OnePassTest, PlainDataFromAFifoIsStagedWholeAndPacked) {
  const Bytes plain = random_bytes(2 * CHUNK_SIZE + 5, 21);  // more than a pipe holds
  struct Case {
    const char* key;
    const char* output;
    unsigned char mark;
    std::size_t reserved;
  };
  const Case cases[] = {{"2", "level.1172", 0x72, 0}, {"3", "level.1173", 0x73, 3}};
  for (const auto& c : cases) {
    for (std::size_t first_part : {plain.size(), std::size_t{2}}) {
      const std::string path = fifo("level.raw");
      RunResult result;
      {
        FifoWriter writer(path, plain, first_part);
        result = run_tool({"level.raw"}, c.key, dir.path());
      }
      EXPECT_EQ(result.exit_status, 0) << c.key << result.err;
      const Bytes container = read_file(dir.file(c.output));
      EXPECT_EQ(container, make_container(plain, c.mark)) << c.key << first_part;
      // The statistics line measures the staged copy, so its lengths are
      // right although a FIFO has no length of its own.
      const std::size_t compressed = zlib_compress(plain).size() + c.reserved;
      EXPECT_EQ(result.out, MENU + statistics_line(plain.size(), compressed) + CLOSING_AND_PAUSE)
          << c.key << first_part;
      if (c.mark == 0x73) {
        ASSERT_GE(container.size(), 5u);
        EXPECT_EQ(container[2], (plain.size() >> 16) & 0xFF);
        EXPECT_EQ(container[3], (plain.size() >> 8) & 0xFF);
        EXPECT_EQ(container[4], plain.size() & 0xFF);
      }
      unlink(path.c_str());
      unlink(dir.file(c.output).c_str());
    }
  }
}

TEST_F(OnePassTest, APipeNamedByDevFdUnpacks) {
  // As a shell hands over <(...): a pipe whose name cannot take a ".bin"
  // beside it, so the output prompt names the output.
  const Bytes data = text_like_bytes(100000);
  write_file(dir.file("game.1172"), make_container(data, 0x72));
  const std::string command = "cd '" + dir.path() + "' && printf 'out.bin\\n' | bash -c '\"" +
                              TAVRELO_BINARY + "\" <(cat game.1172)' >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  const Bytes err = read_file(dir.file("stderr.txt"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << std::string(err.begin(), err.end());
  EXPECT_EQ(read_file(dir.file("stdout.txt")),
            bytes_of(std::string("\noutput file? ") + CLOSING_AND_PAUSE));
  EXPECT_EQ(read_file(dir.file("out.bin")), data);
}

}  // namespace
