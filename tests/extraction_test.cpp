// -x run as a user runs it: every container of an image into a folder of its
// own, each file exactly what -d makes of the container alone, the index in
// its exact shape, and the rules for a folder that stands at the name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "fs/folders.h"
#include "image/extraction.h"
#include "image/image_index.h"
#include "process/jobs.h"
#include "synthetic_image.h"
#include "test_support.h"

namespace {

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string crc_text(const Bytes& bytes) {
  char text[9];
  std::snprintf(text, sizeof text, "%08lx",
                crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  return text;
}

std::string file_name_of(const Row& row) {
  char name[48];
  std::snprintf(name, sizeof name, "0x%08" PRIX64 ".%s.bin", row.offset,
                row.kind == KIND_1172   ? "1172"
                : row.kind == KIND_1173 ? "1173"
                                        : "zlib");
  return name;
}

// Nothing of the tool's own is left in @p folder: no temporary file or folder.
void expect_nothing_temporary(const std::string& folder) {
  for (const std::string& name : list_dir(folder)) {
    EXPECT_EQ(name.find(".tavrelo-"), std::string::npos) << folder << "/" << name;
  }
}

bool is_directory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// What the folder @p folder holds, by name: a regular file's bytes, and for
// anything else what it is (a FIFO is never opened: that would wait).
std::map<std::string, Bytes> folder_state(const std::string& folder) {
  std::map<std::string, Bytes> state;
  for (const std::string& name : list_dir(folder)) {
    struct stat status;
    const std::string path = folder + "/" + name;
    if (lstat(path.c_str(), &status) != 0) {
      state[name] = bytes_of("<cannot be examined>");
    } else if (S_ISREG(status.st_mode)) {
      state[name] = read_file(path);
    } else {
      state[name] = bytes_of(S_ISFIFO(status.st_mode) ? "<fifo>" : "<not a file>");
    }
  }
  return state;
}

// A scratch folder of a table's case, with the fixture's helpers.
struct Place {
  ScratchDir dir;
  RunResult run(const std::vector<std::string>& args, const RunLimits& limits = {}) const {
    return run_tool(args, "", dir.path(), limits);
  }
  Bytes file(const std::string& name) const { return read_file(dir.file(name)); }
  void put(const std::string& name, const Bytes& data) const { write_file(dir.file(name), data); }
  bool exists(const std::string& name) const { return file_exists(dir.file(name)); }
};

class ExtractionTest : public EndToEndTest {
 protected:
  // Extracts @p image as game.img and checks that each row's file is what
  // -d makes of the row's slot alone, that the folder holds nothing more,
  // and that the index lists the rows.
  void expect_round_trip(const Bytes& image, const std::vector<Row>& rows,
                         const std::vector<std::string>& options) {
    put("game.img", image);
    std::vector<std::string> args = {"-x"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("game.img");
    const RunResult run_result = run(args);
    ASSERT_EQ(run_result.exit_status, 0) << run_result.err;
    EXPECT_EQ(run_result.out, "");
    EXPECT_EQ(run_result.err, "");
    std::vector<std::string> expected_names = {"index.json"};
    for (const Row& row : rows) {
      SCOPED_TRACE(file_name_of(row));
      const Bytes slot(image.begin() + static_cast<long>(row.offset),
                       image.begin() + static_cast<long>(row.offset + row.slot));
      put("loose", slot);
      const RunResult loose = run({"-d", "-c", "loose"});
      ASSERT_EQ(loose.exit_status, 0) << loose.err;
      EXPECT_EQ(text_of(file("game.img.extracted/" + file_name_of(row))), loose.out);
      expected_names.push_back(file_name_of(row));
    }
    std::vector<std::string> names = list_dir(dir.file("game.img.extracted"));
    std::sort(names.begin(), names.end());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names, expected_names);
    ImageIndex index;
    ASSERT_TRUE(parse_index(text_of(file("game.img.extracted/index.json")), index));
    ASSERT_EQ(index.containers.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(index.containers[i].offset, rows[i].offset);
      EXPECT_EQ(index.containers[i].kind, rows[i].kind);
      EXPECT_EQ(index.containers[i].slot, rows[i].slot);
      EXPECT_EQ(index.containers[i].unpacked, rows[i].unpacked);
    }
    expect_nothing_temporary(dir.path());
  }
};

TEST_F(ExtractionTest, EachContainerIsWhatUnpackingItAloneGives) {
  const ImageBuilder built = the_image();
  expect_round_trip(built.image(), built.rows(), {});
}

TEST_F(ExtractionTest, MinPackedOneTakesTheShortFixedContainersToo) {
  const ImageBuilder built = the_image();
  expect_round_trip(built.image(), built.rows_min_1(), {"--min-packed", "1"});
}

// A small image: the index's text, byte for byte, and the -v lines.
struct SmallImage {
  Bytes image;
  Bytes first_plain = text_like_bytes(3000);
  Bytes second_plain = bytes_of("a zlib stream inside the image, a zlib stream inside");
  Bytes first;
  Bytes second;
  SmallImage() {
    first = c1172(deflate_raw(first_plain, 9, Z_DEFAULT_STRATEGY));
    second = zlib_compress(second_plain);
    image = concat(concat(concat(Bytes(0x400, 0), first), Bytes(16, 0xFF)), second);
  }
  std::uint64_t second_offset() const { return 0x400 + first.size() + 16; }
};

TEST_F(ExtractionTest, TheIndexHasItsExactShape) {
  const SmallImage small;
  put("game.img", small.image);
  const RunResult result = run({"-x", "game.img"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  char second_name[32];
  std::snprintf(second_name, sizeof second_name, "0x%08" PRIX64 ".zlib.bin", small.second_offset());
  const std::string expected =
      "{\n"
      "  \"tavrelo_index\": 1,\n"
      "  \"image\": {\n"
      "    \"name\": \"game.img\",\n"
      "    \"size\": " +
      std::to_string(small.image.size()) +
      ",\n"
      "    \"crc32\": \"" +
      crc_text(small.image) +
      "\"\n"
      "  },\n"
      "  \"min_packed\": 64,\n"
      "  \"scan_rule\": 2,\n"
      "  \"containers\": [\n"
      "    {\n"
      "      \"offset\": 1024,\n"
      "      \"format\": \"1172\",\n"
      "      \"slot\": " +
      std::to_string(small.first.size()) +
      ",\n"
      "      \"unpacked\": 3000,\n"
      "      \"crc32\": \"" +
      crc_text(small.first_plain) +
      "\",\n"
      "      \"file\": \"0x00000400.1172.bin\"\n"
      "    },\n"
      "    {\n"
      "      \"offset\": " +
      std::to_string(small.second_offset()) +
      ",\n"
      "      \"format\": \"zlib\",\n"
      "      \"slot\": " +
      std::to_string(small.second.size()) +
      ",\n      \"unpacked\": " + std::to_string(small.second_plain.size()) +
      ",\n      \"crc32\": \"" + crc_text(small.second_plain) + "\",\n      \"file\": \"" +
      second_name +
      "\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(text_of(file("game.img.extracted/index.json")), expected);
  EXPECT_EQ(file("game.img.extracted/0x00000400.1172.bin"), small.first_plain);
  EXPECT_EQ(file(std::string("game.img.extracted/") + second_name), small.second_plain);
}

TEST_F(ExtractionTest, VerboseTellsALinePerContainer) {
  const SmallImage small;
  put("game.img", small.image);
  const RunResult result = run({"-x", "-v", "game.img"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  char second[160];
  std::snprintf(second, sizeof second,
                "game.img@0x%08" PRIX64 " -> game.img.extracted/0x%08" PRIX64
                ".zlib.bin: %zu -> %zu (%zu%%)\n",
                small.second_offset(), small.second_offset(), small.second.size(),
                small.second_plain.size(), small.second.size() * 100 / small.second_plain.size());
  const std::string first = "game.img@0x00000400 -> game.img.extracted/0x00000400.1172.bin: " +
                            std::to_string(small.first.size()) + " -> 3000 (" +
                            std::to_string(small.first.size() * 100 / 3000) + "%)\n";
  EXPECT_EQ(result.err, first + second);
  EXPECT_EQ(result.out, "");
}

TEST_F(ExtractionTest, AnImageWithoutContainersGivesAnIndexOfNone) {
  put("plain.img", random_bytes(5000, 3));
  const RunResult result = run({"-x", "plain.img"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(list_dir(dir.file("plain.img.extracted")), std::vector<std::string>{"index.json"});
  ImageIndex index;
  ASSERT_TRUE(parse_index(text_of(file("plain.img.extracted/index.json")), index));
  EXPECT_TRUE(index.containers.empty());
  EXPECT_EQ(index.image_size, 5000u);
}

TEST_F(ExtractionTest, AnOutputFolderNamesTheImageFromItsParent) {
  const SmallImage small;
  ASSERT_EQ(mkdir(dir.file("img").c_str(), 0755), 0);
  put("img/game.img", small.image);
  const RunResult result = run({"-x", "-o", "parts", "img/game.img"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  ImageIndex index;
  ASSERT_TRUE(parse_index(text_of(file("parts/index.json")), index));
  EXPECT_EQ(index.image_name, "img/game.img");
  EXPECT_EQ(file("parts/0x00000400.1172.bin"), small.first_plain);
}

// What stands at the folder's name before, and what becomes of it.
TEST_F(ExtractionTest, AFolderAtTheNameIsReplacedOnlyWhenNothingIsLost) {
  const SmallImage small;
  const Bytes other_image = concat(Bytes(100, 0), small.second);
  struct Case {
    const char* what;
    std::vector<std::string> extra_args;
    // Prepares game.img.extracted (game.img holds small.image; earlier.img
    // a different image).
    std::function<void(Place&)> prepare;
    int status;
    std::string err;
    bool replaced;  // the folder holds the new extraction afterwards
  };
  const auto earlier_extraction = [&](Place& t) {
    t.put("earlier.img", other_image);
    ASSERT_EQ(t.run({"-x", "-o", "game.img.extracted", "earlier.img"}).exit_status, 0);
  };
  const Case cases[] = {
      {"an empty folder is used",
       {},
       [](Place& t) { ASSERT_EQ(mkdir(t.dir.file("game.img.extracted").c_str(), 0755), 0); },
       0,
       "",
       true},
      {"an extraction, without -f",
       {},
       earlier_extraction,
       1,
       "Tavrelo: game.img.extracted: already exists (-f replaces it)\n",
       false},
      {"an extraction, with -f", {"-f"}, earlier_extraction, 0, "", true},
      {"an extraction with a rebuild's stale pending index",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         t.put("game.img.extracted/index.json.pending", bytes_of("{\"tavrelo_index\": 1"));
       },
       0,
       "",
       true},
      {"an edited extraction",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         t.put("game.img.extracted/0x00000064.zlib.bin", bytes_of("my edit"));
       },
       1,
       "Tavrelo: game.img.extracted/0x00000064.zlib.bin: edited since it was extracted; not "
       "replaced (rebuild it first, or extract elsewhere with -o)\n",
       false},
      {"an extraction with a file added",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         t.put("game.img.extracted/notes.txt", bytes_of("my notes"));
       },
       1,
       "Tavrelo: game.img.extracted/notes.txt: not made by the extraction; not replaced\n",
       false},
      // What is no regular file is refused without being read or waited on.
      {"a FIFO at the index",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         ASSERT_EQ(unlink(t.dir.file("game.img.extracted/index.json").c_str()), 0);
         ASSERT_EQ(mkfifo(t.dir.file("game.img.extracted/index.json").c_str(), 0644), 0);
       },
       1,
       "Tavrelo: game.img.extracted/index.json: not a regular file; not replaced\n",
       false},
      {"a FIFO at a listed file",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         ASSERT_EQ(unlink(t.dir.file("game.img.extracted/0x00000064.zlib.bin").c_str()), 0);
         ASSERT_EQ(mkfifo(t.dir.file("game.img.extracted/0x00000064.zlib.bin").c_str(), 0644), 0);
       },
       1,
       "Tavrelo: game.img.extracted/0x00000064.zlib.bin: not a regular file; not replaced\n",
       false},
      {"a link at a listed file, to the same bytes elsewhere",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         ASSERT_EQ(rename(t.dir.file("game.img.extracted/0x00000064.zlib.bin").c_str(),
                          t.dir.file("kept.bin").c_str()),
                   0);
         ASSERT_EQ(
             symlink("../kept.bin", t.dir.file("game.img.extracted/0x00000064.zlib.bin").c_str()),
             0);
       },
       1,
       "Tavrelo: game.img.extracted/0x00000064.zlib.bin: not a regular file; not replaced\n",
       false},
      {"a folder without an index",
       {"-f"},
       [](Place& t) {
         ASSERT_EQ(mkdir(t.dir.file("game.img.extracted").c_str(), 0755), 0);
         t.put("game.img.extracted/work.bin", bytes_of("mine"));
       },
       1,
       "Tavrelo: game.img.extracted: not an extraction folder (it holds no index.json)\n",
       false},
      {"a folder whose index is damaged",
       {"-f"},
       [&](Place& t) {
         earlier_extraction(t);
         t.put("game.img.extracted/index.json", bytes_of("{\"tavrelo_index\": 1"));
       },
       1,
       "Tavrelo: game.img.extracted: not an extraction folder\n",
       false},
      {"a file at the name",
       {"-f"},
       [](Place& t) { t.put("game.img.extracted", bytes_of("a file")); },
       1,
       "Tavrelo: game.img.extracted: not an extraction folder\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place t;
    t.put("game.img", small.image);
    c.prepare(t);
    std::map<std::string, Bytes> before;
    if (is_directory(t.dir.file("game.img.extracted"))) {
      before = folder_state(t.dir.file("game.img.extracted"));
    }
    std::vector<std::string> args = {"-x"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.push_back("game.img");
    RunLimits limits;
    limits.wall_seconds = 20;  // a run that waits on a FIFO fails, rather than hangs
    const RunResult result = t.run(args, limits);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.replaced) {
      EXPECT_EQ(t.file("game.img.extracted/0x00000400.1172.bin"), small.first_plain);
      EXPECT_FALSE(t.exists("game.img.extracted/0x00000064.zlib.bin"));
      EXPECT_FALSE(t.exists("game.img.extracted/index.json.pending"));
    } else if (is_directory(t.dir.file("game.img.extracted"))) {
      EXPECT_EQ(folder_state(t.dir.file("game.img.extracted")), before);
    } else {
      EXPECT_EQ(t.file("game.img.extracted"), bytes_of("a file"));
    }
    EXPECT_EQ(t.file("game.img"), small.image);
    expect_nothing_temporary(t.dir.path());
  }
}

TEST_F(ExtractionTest, WhatIsNoFileFailsAndTheOthersGoOn) {
  const SmallImage small;
  put("game.img", small.image);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const RunResult result = run({"-x", "fifo", "folder", "missing", "game.img"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Tavrelo: fifo: not a file or a block device: nothing is extracted from it\n"
            "Tavrelo: folder: not a file or a block device: nothing is extracted from it\n"
            "Tavrelo: missing: cannot open: No such file or directory\n");
  EXPECT_EQ(file("game.img.extracted/0x00000400.1172.bin"), small.first_plain);
  EXPECT_FALSE(exists("fifo.extracted"));
  EXPECT_FALSE(exists("folder.extracted"));
}

TEST_F(ExtractionTest, ANameThatIsNotUtf8FailsThatImage) {
  const SmallImage small;
  put("g\xE9.img", small.image);
  const RunResult result = run({"-x", "g\xE9.img"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Tavrelo: g\xE9.img: the name is not valid UTF-8, which the index must hold\n");
  EXPECT_FALSE(exists("g\xE9.img.extracted"));
}

// Beside a folder whose parent's path is nearly as long as the system takes
// one, no name of the tool's own can even be examined: that FILE fails with
// the reason at once, rather than trying names for ever.
TEST_F(ExtractionTest, ANameBesideTheFolderThatCannotBeExaminedFailsThatImage) {
  const SmallImage small;
  // Made a part at a time from the scratch folder: its whole path would be
  // too long for the system to take.
  std::string parent;
  int here = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(here, 0);
  while (parent.size() < 4084) {
    const std::size_t room = 4084 - parent.size() - (parent.empty() ? 0 : 1);
    const std::string part(std::min<std::size_t>(200, room), 'd');
    parent += (parent.empty() ? "" : "/") + part;
    ASSERT_EQ(mkdirat(here, part.c_str(), 0755), 0);
    const int inner = openat(here, part.c_str(), O_RDONLY | O_DIRECTORY);
    close(here);
    here = inner;
    ASSERT_GE(here, 0);
  }
  const int image = openat(here, "g.img", O_WRONLY | O_CREAT | O_EXCL, 0644);
  close(here);
  ASSERT_GE(image, 0);
  ASSERT_EQ(write(image, small.image.data(), small.image.size()),
            static_cast<ssize_t>(small.image.size()));
  close(image);
  RunLimits limits;
  limits.cpu_seconds = 10;  // a run that spins is ended, and fails the test
  const RunResult result = run({"-x", "-o", parent + "/p", parent + "/g.img"}, "", limits);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Tavrelo: " + parent + "/p: cannot make a folder beside it: File name too long\n");
}

// Several -x -f at once in one folder: every extraction sets its old folder
// aside under a name of its own, so none meets another's.
TEST_F(ExtractionTest, SeveralReplacementsAtOnceInOneFolderNeverCollide) {
  const SmallImage small;
  const std::vector<std::string> images = {"a.img", "b.img", "c.img", "d.img"};
  for (const std::string& image : images) {
    put(image, concat(small.image, small.image));
  }
  std::vector<std::string> args = {"-x"};
  args.insert(args.end(), images.begin(), images.end());
  ASSERT_EQ(run(args).exit_status, 0);
  args = {"-j", "4", "-x", "-f"};
  args.insert(args.end(), images.begin(), images.end());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const RunResult result = run(args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(result.err, "");
    for (const std::string& image : images) {
      ASSERT_EQ(file(image + ".extracted/0x00000400.1172.bin"), small.first_plain);
    }
    expect_nothing_temporary(dir.path());
  }
}

// Whether this file system swaps two folders in one step.
bool swaps_folders_here(const ScratchDir& dir) {
  const std::string a = dir.file("swap-a");
  const std::string b = dir.file("swap-b");
  const bool swapped = mkdir(a.c_str(), 0755) == 0 && mkdir(b.c_str(), 0755) == 0 &&
                       renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
  rmdir(a.c_str());
  rmdir(b.c_str());
  return swapped;
}

// -f swaps the new folder and the old in one step where the file system can,
// falls back to the two renames where it refuses (EINVAL), and fails where
// the swap fails otherwise, the old folder as it was.
TEST_F(ExtractionTest, ReplacingSwapsTheFoldersInOneStepWhereItCan) {
  const SmallImage small;
  const Bytes other_image = concat(Bytes(100, 0), small.second);
  struct Case {
    const char* what;
    std::string faults;  // injected into the replacing run
    int status;
    std::string err;
    long renames;  // rename(2) calls: the two of the fallback, or none
  };
  const Case cases[] = {
      {"the swap", "", 0, "", 0},
      {"a file system that refuses it", "renameat2:1:EINVAL", 0, "", 2},
      {"an old kernel", "renameat2:1:ENOSYS", 0, "", 2},
      {"a swap that fails", "renameat2:1:EIO", 1,
       "Tavrelo: game.img.extracted: error putting the folder in place: Input/output error\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place t;
    if (c.faults.empty() && !swaps_folders_here(t.dir)) {
      std::printf("skipped \"%s\": this file system does not swap folders\n", c.what);
      continue;
    }
    t.put("earlier.img", other_image);
    t.put("game.img", small.image);
    ASSERT_EQ(t.run({"-x", "-o", "game.img.extracted", "earlier.img"}).exit_status, 0);
    const std::map<std::string, Bytes> before = folder_state(t.dir.file("game.img.extracted"));
    RunResult result;
    {
      ScopedEnvironment preload("LD_PRELOAD", TAVRELO_FAULTS_LIBRARY);
      ScopedEnvironment faults("TAVRELO_FAULTS", c.faults.c_str());
      ScopedEnvironment count("TAVRELO_FAULTS_COUNT", t.dir.file("counts").c_str());
      const char* sanitizer = std::getenv("ASAN_OPTIONS");
      const std::string options =
          std::string(sanitizer != nullptr ? sanitizer : "") + ":verify_asan_link_order=0";
      ScopedEnvironment asan("ASAN_OPTIONS", options.c_str());
      result = t.run({"-x", "-f", "game.img"});
    }
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    const std::string counts = text_of(t.file("counts"));
    EXPECT_NE(counts.find("\nrenameat2 1\n"), std::string::npos) << counts;
    EXPECT_NE(counts.find("\nrename " + std::to_string(c.renames) + "\n"), std::string::npos)
        << counts;
    if (c.status == 0) {
      EXPECT_EQ(t.file("game.img.extracted/0x00000400.1172.bin"), small.first_plain);
      EXPECT_FALSE(t.exists("game.img.extracted/0x00000064.zlib.bin"));
    } else {
      EXPECT_EQ(folder_state(t.dir.file("game.img.extracted")), before);
    }
    unlink(t.dir.file("counts").c_str());
    expect_nothing_temporary(t.dir.path());
  }
}

// A sanitized tool (the sanitizer stages set ASAN_OPTIONS, TSAN_OPTIONS)
// reserves far more address space than any limit on memory leaves it.
#define skip_where_memory_cannot_be_limited()                                             \
  if (std::getenv("ASAN_OPTIONS") != nullptr || std::getenv("TSAN_OPTIONS") != nullptr) { \
    GTEST_SKIP() << "a sanitized tool cannot run under a limit on address space";         \
  }

// Many tiny streams: the index is written as the extraction goes, and is
// exactly the index of its entries; what the run holds does not grow with
// them (a million take tens of megabytes: here 20,000 in what a run of a
// few containers needs, and a limit that the whole index held at once as
// JSON would pass).
TEST_F(ExtractionTest, ManyTinyStreamsExtractInBoundedMemory) {
  skip_where_memory_cannot_be_limited();
  Bytes image;
  std::vector<Bytes> plains;
  for (int i = 0; i < 20000; ++i) {
    plains.push_back(bytes_of("tiny stream " + std::to_string(i * 7919)));
    image = concat(image, zlib_compress(plains.back()));
  }
  put("tiny.img", image);
  RunLimits limits;
  limits.address_space = 64ULL << 20;
  const RunResult result = run({"-x", "tiny.img"}, "", limits);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string text = text_of(file("tiny.img.extracted/index.json"));
  ImageIndex index;
  ASSERT_TRUE(parse_index(text, index));
  ASSERT_EQ(index.containers.size(), plains.size());
  EXPECT_EQ(index_text(index), text);
  EXPECT_EQ(file("tiny.img.extracted/" + index.containers[12345].file), plains[12345]);
  EXPECT_EQ(list_dir(dir.file("tiny.img.extracted")).size(), plains.size() + 1);
}

// Whatever the limit on memory, a run ends in a whole folder, or in "out of
// memory" (status 1) with nothing of its own left: never in an exception
// that nothing catches.
TEST_F(ExtractionTest, RunningOutOfMemoryIsToldAndLeavesNothing) {
  skip_where_memory_cannot_be_limited();
  Bytes image;
  for (int i = 0; i < 1000; ++i) {
    image = concat(image, zlib_compress(bytes_of("stream " + std::to_string(i))));
  }
  put("game.img", image);
  int told = 0;
  for (unsigned long long mib = 4; mib <= 16; ++mib) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    RunLimits limits;
    limits.address_space = mib << 20;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-x", "game.img"}, {"-x", "-j", "2", "game.img"}}) {
      const RunResult result = run(args, "", limits);
      if (result.exit_status == 127) {
        continue;  // too little for the program to be loaded at all
      }
      if (result.exit_status == 0) {
        EXPECT_EQ(list_dir(dir.file("game.img.extracted")).size(), 1001u);
      } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_NE(result.err.find("out of memory"), std::string::npos) << result.err;
        EXPECT_FALSE(exists("game.img.extracted"));
        ++told;
      }
      expect_nothing_temporary(dir.path());
      std::system(("rm -rf '" + dir.file("game.img.extracted") + "'").c_str());
    }
  }
  EXPECT_GT(told, 0);  // some limit was too small
}

// A rebuild cut short once the image stood, before its index did, leaves
// the folder with its index pending: -f settles it first, so that the
// folder is judged by the image that stands, and says so; a pending index
// of an image that was never replaced goes as stale.
TEST_F(ExtractionTest, AnInterruptedRebuildIsFinishedBeforeTheFolderIsJudged) {
  const SmallImage small;
  // The zlib stream's text with its first letter changed: it packs to as
  // many bytes, and fits its slot.
  const Bytes edited = bytes_of("b zlib stream inside the image, b zlib stream inside");
  char name[48];
  std::snprintf(name, sizeof name, "game.img.extracted/0x%08" PRIX64 ".zlib.bin",
                small.second_offset());
  for (const bool rebuilt : {true, false}) {
    SCOPED_TRACE(rebuilt ? "the image rebuilt" : "the image never replaced");
    Place t;
    t.put("game.img", small.image);
    ASSERT_EQ(t.run({"-x", "game.img"}).exit_status, 0);
    const Bytes index = t.file("game.img.extracted/index.json");
    t.put(name, edited);
    const RunResult rebuild = t.run({"--rebuild", "-f", "game.img.extracted"});
    ASSERT_EQ(rebuild.exit_status, 0) << rebuild.err;
    // Where it stood when the run was cut short: the new index pending, the
    // old one in its place, and the image rebuilt or not yet.
    t.put("game.img.extracted/index.json.pending", t.file("game.img.extracted/index.json"));
    t.put("game.img.extracted/index.json", index);
    if (!rebuilt) {
      t.put("game.img", small.image);
    }
    const RunResult result = t.run({"-x", "-f", "game.img"});
    if (rebuilt) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err,
                "Tavrelo: game.img.extracted: an interrupted rebuild is finished: its index "
                "brought up to date\n");
      EXPECT_EQ(t.file(name), edited);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "Tavrelo: " + std::string(name) +
                                ": edited since it was extracted; not replaced (rebuild it "
                                "first, or extract elsewhere with -o)\n");
      EXPECT_EQ(t.file(name), edited);
    }
    EXPECT_FALSE(t.exists("game.img.extracted/index.json.pending"));
    expect_nothing_temporary(t.dir.path());
  }
}

TEST_F(ExtractionTest, AFullDiskRemovesTheNewFolderAndNamesWhatFailed) {
  const SmallImage small;
  put("game.img", small.image);
  RunLimits limits;
  limits.file_size = 1000;  // the 1172 container's 3000 bytes do not fit
  const RunResult result = run({"-x", "game.img"}, "", limits);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err.rfind(
                "Tavrelo: game.img.extracted/0x00000400.1172.bin: error writing output: ", 0),
            0u)
      << result.err;
  EXPECT_FALSE(exists("game.img.extracted"));
  expect_nothing_temporary(dir.path());
}

// A name that something takes between the look and the rename (another
// run setting its folder aside at the same moment) is passed over for the
// next; the folder is never renamed into one that stands.
TEST(FolderAside, ARenameThatMeetsANameTriesTheNext) {
  ScratchDir dir;
  const std::string folder = dir.file("parts");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_file(folder + "/mine", bytes_of("the folder's file"));
  std::vector<std::string> tried;
  std::string aside;
  ASSERT_TRUE(rename_folder_aside(folder, aside, [&](const std::string& name) {
    tried.push_back(name);
    if (tried.size() == 1) {
      // Another folder, with a file in it, takes the first name first.
      ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
      write_file(name + "/theirs", bytes_of("another run's file"));
    }
  }));
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(aside, tried[1]);
  EXPECT_EQ(read_file(aside + "/mine"), bytes_of("the folder's file"));
  EXPECT_EQ(list_dir(tried[0]), std::vector<std::string>{"theirs"});
  EXPECT_FALSE(file_exists(folder));
}

// Every container is read through the descriptor the scan read: a file
// renamed over the image's name once the first container is written (the
// same layout, other bytes) gives the folder none of its bytes.
TEST(ExtractionInProcess, AnImageRenamedOverDuringTheRunIsNotRead) {
  ScratchDir dir;
  const SmallImage small;
  SmallImage other;
  other.second_plain = bytes_of("b zlib stream inside the image, b zlib stream inside");
  other.second = zlib_compress(other.second_plain);
  other.image = concat(concat(concat(Bytes(0x400, 0), other.first), Bytes(16, 0xFF)), other.second);
  ASSERT_EQ(other.image.size(), small.image.size());  // the second container where it was
  write_file(dir.file("game.img"), small.image);
  write_file(dir.file("other.img"), other.image);
  ExtractionRequest request;
  request.image = dir.file("game.img");
  request.folder = dir.file("parts");
  request.index_name = "game.img";
  request.settings.min_packed = 64;
  int written = 0;
  request.converted = [&](const std::string&, const ConversionResult&) {
    if (++written == 1) {
      ASSERT_EQ(std::rename(dir.file("other.img").c_str(), dir.file("game.img").c_str()), 0);
    }
  };
  const ExtractionResult result = extract_image(request);
  ASSERT_TRUE(result.done()) << static_cast<int>(result.failure);
  ASSERT_EQ(written, 2);
  char second_name[32];
  std::snprintf(second_name, sizeof second_name, "0x%08" PRIX64 ".zlib.bin", small.second_offset());
  EXPECT_EQ(read_file(dir.file("parts/") + second_name), small.second_plain);
  ImageIndex index;
  ASSERT_TRUE(parse_index(text_of(read_file(dir.file("parts/index.json"))), index));
  EXPECT_EQ(index.image_crc32,
            crc32(0L, small.image.data(), static_cast<uInt>(small.image.size())));
  EXPECT_EQ(index.containers[1].crc32,
            crc32(0L, small.second_plain.data(), static_cast<uInt>(small.second_plain.size())));
}

// Where a later container fails before an earlier one has started (-j),
// the earlier ones are converted all the same and only those after the
// earliest failure are passed over: whatever the order the work is taken
// in, the verdict and the message are those of one at a time.
TEST(ExtractionInProcess, AFailureGivesTheVerdictOfOneAtATimeInAnyOrder) {
  ScratchDir dir;
  const Bytes small_plain = text_like_bytes(500);
  const Bytes large_plain = text_like_bytes(3000);
  Bytes image(0x400, 0);
  std::vector<std::uint64_t> offsets;
  for (const Bytes* plain : {&small_plain, &large_plain, &large_plain, &small_plain}) {
    offsets.push_back(image.size());
    image = concat(concat(image, zlib_compress(*plain)), Bytes(16, 0xFF));
  }
  write_file(dir.file("game.img"), image);
  struct Outcome {
    ExtractionFailure failure;
    std::string path;
    std::string err;
  };
  const auto extract = [&](const std::vector<std::size_t>& order) {
    ExtractionRequest request;
    request.image = dir.file("game.img");
    request.folder = dir.file("parts");
    request.index_name = "game.img";
    request.settings.min_packed = 64;
    take_next_run_in_order(order);
    // No file over 2,000 bytes can be written: the large containers fail.
    const auto earlier_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit earlier{};
    getrlimit(RLIMIT_FSIZE, &earlier);
    const rlimit limit = {2000, earlier.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStderr();
    const ExtractionResult result = extract_image(request);
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &earlier);
    std::signal(SIGXFSZ, earlier_handler);
    return Outcome{result.failure, result.path, err};
  };
  char second[32];
  std::snprintf(second, sizeof second, "0x%08" PRIX64 ".zlib.bin", offsets[1]);
  const Outcome one_at_a_time = extract({});
  EXPECT_EQ(one_at_a_time.failure, ExtractionFailure::ConversionFailed);
  EXPECT_EQ(one_at_a_time.path, dir.file("parts/") + second);
  EXPECT_EQ(one_at_a_time.err,
            "Tavrelo: " + dir.file("parts/") + second + ": error writing output: File too large\n");
  const std::vector<std::vector<std::size_t>> orders = {
      {2, 3, 1, 0}, {3, 2, 1, 0}, {2, 0, 1, 3}, {1, 0, 2, 3}, {3, 0, 2, 1}};
  for (const std::vector<std::size_t>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    const Outcome outcome = extract(order);
    EXPECT_EQ(outcome.failure, one_at_a_time.failure);
    EXPECT_EQ(outcome.path, one_at_a_time.path);
    EXPECT_EQ(outcome.err, one_at_a_time.err);
    EXPECT_FALSE(file_exists(dir.file("parts")));
    expect_nothing_temporary(dir.path());
  }
}

// The index's text, made of pieces without a JSON tree, is JSON that the
// JSON library reads back to the same index, for names that JSON must
// escape too, with no containers, one and several; and it is exactly what
// the library itself writes for it.
TEST(IndexPieces, AreJsonThatReadsBackAsTheIndex) {
  const std::vector<std::string> names = {"game.img", "img/g\xC3\xA9 \"quoted\" \\ back.img",
                                          std::string("tab\there\x01\x1F\x7F.img")};
  for (const std::string& name : names) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(name + " with " + std::to_string(count));
      ImageIndex index;
      index.image_name = name;
      index.image_size = 0x123456789ULL;
      index.image_crc32 = 0x0badf00d;
      index.min_packed = 64;
      for (std::size_t i = 0; i < count; ++i) {
        IndexedContainer entry;
        entry.offset = 0x400 + i * 0x10000000ULL;
        entry.kind = i == 0 ? KIND_1172 : i == 1 ? KIND_1173 : KIND_ZLIB;
        entry.slot = 114 + i;
        entry.unpacked = 500 * i;
        entry.crc32 = 0xe63154cfu - static_cast<std::uint32_t>(i);
        entry.file = container_file_name(entry.offset, entry.kind);
        index.containers.push_back(entry);
      }
      const std::string text = index_text(index);
      ImageIndex back;
      std::string why;
      ASSERT_TRUE(parse_index(text, back, &why)) << why << "\n" << text;
      EXPECT_EQ(back.image_name, name);
      EXPECT_EQ(back.image_size, index.image_size);
      EXPECT_EQ(back.image_crc32, index.image_crc32);
      EXPECT_EQ(back.scan_rule, index.scan_rule);
      ASSERT_EQ(back.containers.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(back.containers[i].offset, index.containers[i].offset);
        EXPECT_EQ(back.containers[i].kind, index.containers[i].kind);
        EXPECT_EQ(back.containers[i].crc32, index.containers[i].crc32);
        EXPECT_EQ(back.containers[i].file, index.containers[i].file);
      }
      // The JSON library's own text of what it read: the same bytes.
      EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2) + "\n", text);
    }
  }
}

}  // namespace
