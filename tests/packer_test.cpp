// The packer: exact container bytes, the statistics line, the 1173 length
// field, and failures that must not pass for success.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "pack/packer.h"
#include "test_support.h"

namespace {

struct Packed {
  Bytes container;
  std::int64_t result = 0;
  bool succeeded = false;
  std::string out;
  std::string err;
};

// The names the packer's messages give its files in these tests.
const PackedFiles FILES = {"level.raw", "level.out"};

// Packs @p data in a child, so that the statistics line can be read back.
Packed pack(const Bytes& data, Mode target) {
  ScratchDir dir;
  const std::string result_path = dir.file("result");
  const std::string container_path = dir.file("container");
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = stream_with(data);
    std::FILE* destination = std::fopen(container_path.c_str(), "wb+");
    bool succeeded = false;
    const std::int64_t result = pack_game_file(source, destination, target, &succeeded, FILES);
    std::fclose(destination);
    write_file(result_path, bytes_of(std::to_string(result) + (succeeded ? " ok" : " failed")));
  });
  Packed packed;
  packed.container = read_file(container_path);
  const Bytes result = read_file(result_path);
  const std::string text(result.begin(), result.end());
  packed.result = std::stoll(text);
  packed.succeeded = text.find(" ok") != std::string::npos;
  packed.out = output.out;
  packed.err = output.err;
  return packed;
}

// What the container must hold: zlib's own level-9 DEFLATE bytes behind the
// game header, without the check value.
Bytes expected_container(const Bytes& data, Mode target) {
  return make_container(data, target == MODE_PACK_1172 ? 0x72 : 0x73);
}

TEST(PackGameFile, EmptySourceGivesTheShortestContainers) {
  const Packed p1172 = pack({}, MODE_PACK_1172);
  EXPECT_EQ(p1172.container, (Bytes{0x11, 0x72, 0x03, 0x00}));
  EXPECT_EQ(p1172.result, 8);
  EXPECT_EQ(p1172.out, "\n0 byte file compressed to 8\n  0% compression");
  EXPECT_TRUE(p1172.succeeded);

  const Packed p1173 = pack({}, MODE_PACK_1173);
  EXPECT_EQ(p1173.container, (Bytes{0x11, 0x73, 0x00, 0x00, 0x00, 0x03, 0x00}));
  EXPECT_EQ(p1173.result, 11);
  EXPECT_EQ(p1173.out, "\n0 byte file compressed to B\n  0% compression");
  EXPECT_TRUE(p1173.succeeded);
  EXPECT_EQ(p1173.err, "");
}

TEST(PackGameFile, OneByteSource) {
  const Packed p1172 = pack(bytes_of("A"), MODE_PACK_1172);
  EXPECT_EQ(p1172.container.size(), 5u);
  EXPECT_EQ(p1172.container, expected_container(bytes_of("A"), MODE_PACK_1172));
  EXPECT_EQ(p1172.out, "\n1 byte file compressed to 9\n900% compression");

  const Packed p1173 = pack(bytes_of("A"), MODE_PACK_1173);
  EXPECT_EQ(p1173.container.size(), 8u);
  EXPECT_EQ(p1173.container, expected_container(bytes_of("A"), MODE_PACK_1173));
  EXPECT_EQ(p1173.out, "\n1 byte file compressed to C\n1200% compression");
}

TEST(PackGameFile, HoldsZlibsLevelNineBytesAcrossChunkSizes) {
  for (std::size_t size :
       {std::size_t{100}, CHUNK_SIZE - 1, CHUNK_SIZE, CHUNK_SIZE + 1, 2 * CHUNK_SIZE + 3}) {
    for (const Bytes& data : {random_bytes(size, 11), text_like_bytes(size)}) {
      for (Mode target : {MODE_PACK_1172, MODE_PACK_1173}) {
        const Packed packed = pack(data, target);
        EXPECT_TRUE(packed.succeeded);
        EXPECT_EQ(packed.container, expected_container(data, target)) << size;
        // C counts the zlib header, the reserved bytes and the check value.
        EXPECT_EQ(packed.result, static_cast<std::int64_t>(packed.container.size() + 4));
      }
    }
  }
}

TEST(PackGameFile, LengthFieldKeepsTheLow24BitsWithAWarning) {
  const std::string warning =
      "Tavrelo: level.out: warning: the data is 16 MiB or more; the header's length field keeps "
      "only its low 24 bits\n";
  struct Case {
    std::size_t length;
    Bytes field;
    std::string err;
  };
  const Case cases[] = {
      {(1u << 24) - 1, {0xFF, 0xFF, 0xFF}, ""},
      {1u << 24, {0x00, 0x00, 0x00}, warning},
      {(1u << 24) + 5, {0x00, 0x00, 0x05}, warning},
  };
  for (const auto& c : cases) {
    const Packed packed = pack(Bytes(c.length, 0), MODE_PACK_1173);
    ASSERT_GE(packed.container.size(), 5u);
    EXPECT_EQ(Bytes(packed.container.begin() + 2, packed.container.begin() + 5), c.field)
        << c.length;
    // The statistics line shows the whole length.
    char hex[32];
    std::snprintf(hex, sizeof hex, "\n%zX byte file", c.length);
    EXPECT_EQ(packed.out.rfind(hex, 0), 0u) << packed.out;
    // The container is whole all the same.
    EXPECT_TRUE(packed.succeeded) << c.length;
    EXPECT_EQ(packed.err, c.err) << c.length;
  }
  // A 1172 file has no length field to cut short.
  const Packed p1172 = pack(Bytes(1u << 24, 0), MODE_PACK_1172);
  EXPECT_TRUE(p1172.succeeded);
  EXPECT_EQ(p1172.err, "");
}

TEST(PackStatistics, RendersLengthsInHexAndThePercentage) {
  struct Case {
    std::uint64_t source;
    std::uint64_t compressed;
    const char* line;
  };
  const Case cases[] = {
      {255, 16, "\nFF byte file compressed to 10\n  6% compression"},
      {50000000, 50000000, "\n2FAF080 byte file compressed to 2FAF080\n100% compression"},
      {0x100000000ull, 0x80000000ull,
       "\n100000000 byte file compressed to 80000000\n 50% compression"},
      {3, 1000, "\n3 byte file compressed to 3E8\n33333% compression"},
      {0, 8, "\n0 byte file compressed to 8\n  0% compression"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_in_child([&] { print_pack_statistics(c.source, c.compressed); }).out, c.line);
  }
}

TEST(PackGameFile, UnreadableSourceIsReportedAndNotASuccess) {
  ScratchDir dir;
  const std::string source_path = dir.file("source");
  const std::string container_path = dir.file("container");
  write_file(source_path, bytes_of("some data"));
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = std::fopen(source_path.c_str(), "ab");  // reads fail
    std::FILE* destination = std::fopen(container_path.c_str(), "wb+");
    bool succeeded = true;
    pack_game_file(source, destination, MODE_PACK_1172, &succeeded, FILES);
    std::fputs(succeeded ? "[ok]" : "[failed]", stderr);
  });
  EXPECT_EQ(output.err,
            "Tavrelo: level.raw: error reading the staged input: Bad file descriptor\n[failed]");
  // The statistics line still follows, as the packer carries on.
  EXPECT_NE(output.out.find("byte file compressed to"), std::string::npos);
}

TEST(PackGameFile, UnwritableDestinationIsReportedAndNotASuccess) {
  ScratchDir dir;
  const std::string container_path = dir.file("container");
  write_file(container_path, {});
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = stream_with(random_bytes(100000, 2));
    std::FILE* destination = std::fopen(container_path.c_str(), "rb");  // writes fail
    std::setvbuf(destination, nullptr, _IONBF, 0);
    bool succeeded = true;
    pack_game_file(source, destination, MODE_PACK_1173, &succeeded, FILES);
    std::fputs(succeeded ? "[ok]" : "[failed]", stderr);
  });
  EXPECT_EQ(output.err,
            "Tavrelo: level.out: error writing the packed output: Bad file descriptor\n[failed]");
}

TEST(PackGameFile, AFailureIsOneLineAlsoWhenStandardOutputHasFailed) {
  ScratchDir dir;
  const std::string container_path = dir.file("container");
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = stream_with(random_bytes(100000, 4));
    std::FILE* destination = std::fopen(container_path.c_str(), "wb+");
    // Standard output's error indicator is set, as on a full disk or a
    // closed terminal...
    const int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::fputs("x", stdout);
    // ...and the packer's temporary file cannot grow.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    bool succeeded = true;
    pack_game_file(source, destination, MODE_PACK_1172, &succeeded, FILES);
    std::fputs(succeeded ? "[ok]" : "[failed]", stderr);
  });
  EXPECT_EQ(output.err,
            "Tavrelo: level.out: error writing the packer's temporary file: File too large\n"
            "[failed]");
}

TEST(PackGameFile, StagingFileThatCannotBeCreated) {
  ScratchDir dir;
  const std::string container_path = dir.file("container");
  const ChildOutput output = run_in_child([&] {
    std::FILE* source = stream_with(bytes_of("data"));
    std::FILE* destination = std::fopen(container_path.c_str(), "wb+");
    // No descriptor left for the staging file.
    const int next = dup(0);
    close(next);
    const rlimit limit = {static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    setrlimit(RLIMIT_NOFILE, &limit);
    bool succeeded = true;
    const std::int64_t result = pack_game_file(source, destination, MODE_PACK_1172, &succeeded);
    std::fprintf(stderr, "[%lld %s]", static_cast<long long>(result), succeeded ? "ok" : "failed");
  });
  EXPECT_EQ(output.err, "\nCouldn't create a bloody temporary file\naborting...\n[1 failed]");
  EXPECT_EQ(output.out, "");  // no statistics line
  EXPECT_TRUE(read_file(container_path).empty());
}

}  // namespace
