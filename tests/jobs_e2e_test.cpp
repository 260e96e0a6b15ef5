// -j: several FILEs at once give what one at a time gives, to the byte:
// the outputs, standard output and standard error in the order of the
// FILEs, and the exit status, whatever the number of jobs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "synthetic_image.h"
#include "test_support.h"

namespace {

// An image of @p count containers, each of data of its own, between bytes
// that hold none.
Bytes image_of(std::size_t count, unsigned seed) {
  Bytes image;
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes filler = random_bytes(64, seed * 1000 + static_cast<unsigned>(i));
    image.insert(image.end(), filler.begin(), filler.end());
    Bytes data = text_like_bytes(1500 + 37 * i);
    data[i % data.size()] = static_cast<unsigned char>(seed);
    const Bytes container = make_container(data, 0x72);
    image.insert(image.end(), container.begin(), container.end());
  }
  const Bytes tail = random_bytes(64, seed);
  image.insert(image.end(), tail.begin(), tail.end());
  return image;
}

class JobsRunTest : public EndToEndTest {
 protected:
  // The same mix of FILEs in a folder of their own for each run: containers
  // of each kind, plain data, one damaged, one missing, two that lead to one
  // output, and an image with containers inside.
  void lay_out(const std::string& folder) {
    const std::string base = dir.file(folder);
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0) << base;
    const Bytes data = text_like_bytes(70000);
    write_file(base + "/a.1172", make_container(data, 0x72));
    write_file(base + "/b.1173", make_container(random_bytes(30000, 7), 0x73));
    write_file(base + "/c.zlib", zlib_compress(text_like_bytes(5000), 9));
    Bytes cut = make_container(data, 0x72);
    cut.resize(cut.size() / 3);
    write_file(base + "/cut.1172", cut);
    write_file(base + "/plain.raw", text_like_bytes(40000));
    write_file(base + "/g.1172", make_container(bytes_of("one"), 0x72));
    write_file(base + "/g.1173", make_container(bytes_of("two"), 0x73));
    for (int i = 0; i < 12; ++i) {
      write_file(base + "/many" + std::to_string(i) + ".1172",
                 make_container(random_bytes(2000 + 997 * static_cast<std::size_t>(i),
                                             static_cast<unsigned>(i)),
                                0x72));
    }
    Bytes image = random_bytes(5000, 3);
    const Bytes inside = make_container(text_like_bytes(9000), 0x72);
    image.insert(image.end(), inside.begin(), inside.end());
    const Bytes tail = random_bytes(3000, 4);
    image.insert(image.end(), tail.begin(), tail.end());
    write_file(base + "/game.img", image);
    // Images of many containers, so that the containers of one are written
    // several at once while the other's are.
    write_file(base + "/forty_a.img", image_of(40, 5));
    write_file(base + "/forty_b.img", image_of(40, 6));
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names = {"a.1172", "missing.1172", "b.1173", "cut.1172",
                                      "c.zlib", "plain.raw",    "g.1172", "g.1173"};
    for (int i = 0; i < 12; ++i) {
      names.push_back("many" + std::to_string(i) + ".1172");
    }
    return names;
  }

  // Everything a folder holds after a run, names and bytes, the folders
  // that extractions made included.
  std::vector<std::pair<std::string, Bytes>> contents(const std::string& folder) const {
    std::vector<std::pair<std::string, Bytes>> all;
    for (const std::string& name : list_dir(dir.file(folder))) {
      const std::string path = dir.file(folder) + "/" + name;
      struct stat status;
      if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        for (const auto& inside : contents(folder + "/" + name)) {
          all.emplace_back(name + "/" + inside.first, inside.second);
        }
      } else {
        all.emplace_back(name, read_file(path));
      }
    }
    return all;
  }
};

TEST_F(JobsRunTest, EveryJobCountGivesWhatOneAtATimeGives) {
  struct Operation {
    const char* what;
    std::vector<std::string> words;
    std::vector<std::string> extra_files;
  };
  const Operation operations[] = {
      {"unpacking", {"-d", "-v"}, {}},
      {"unpacking over earlier results", {"-d", "-f"}, {}},
      {"packing", {"-2", "-f", "-v"}, {}},
      {"packing 1173", {"-3"}, {}},
      {"testing", {"-t", "-v"}, {}},
      {"listing", {"-l"}, {}},
      {"scanning", {"-s"}, {"game.img", "forty_a.img", "forty_b.img"}},
      {"extracting", {"-x", "-v"}, {"game.img", "forty_a.img", "forty_b.img"}},
  };
  for (const Operation& operation : operations) {
    SCOPED_TRACE(operation.what);
    std::vector<RunResult> results;
    std::vector<std::vector<std::pair<std::string, Bytes>>> left;
    const char* const counts[] = {"1", "4", "0", "64"};
    for (const char* jobs : counts) {
      const std::string folder = std::string(operation.what) + " -j " + jobs;
      lay_out(folder);
      std::vector<std::string> args = operation.words;
      args.push_back("-j");
      args.push_back(jobs);
      for (const std::string& name : files()) {
        args.push_back(name);
      }
      for (const std::string& name : operation.extra_files) {
        args.push_back(name);
      }
      results.push_back(run_tool(args, "", dir.file(folder)));
      left.push_back(contents(folder));
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].exit_status, results[0].exit_status) << "-j " << counts[i];
      EXPECT_EQ(results[i].out, results[0].out) << "-j " << counts[i];
      EXPECT_EQ(results[i].err, results[0].err) << "-j " << counts[i];
      EXPECT_TRUE(left[i] == left[0]) << "-j " << counts[i];
    }
    // The run did fail where it should, and told of it.
    EXPECT_EQ(results[0].exit_status, 1);
    EXPECT_NE(results[0].err.find("missing.1172"), std::string::npos) << results[0].err;
  }
}

TEST_F(JobsRunTest, ARebuildPacksItsContainersAtOnceToTheSameImage) {
  // An image extracted, with every other container's file edited: the
  // rebuild packs them several at once, and places and tells them as one
  // at a time does.
  struct Case {
    const char* what;
    Bytes image;
  };
  const Case cases[] = {{"the synthetic image", the_image().image()},
                        {"forty containers", image_of(40, 7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RunResult> results;
    std::vector<Bytes> rebuilt;
    const char* const counts[] = {"1", "4", "0"};
    for (const char* jobs : counts) {
      const std::string folder = std::string(c.what) + " rebuild -j " + jobs;
      ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
      write_file(dir.file(folder) + "/game.img", c.image);
      ASSERT_EQ(run_tool({"-x", "game.img"}, "", dir.file(folder)).exit_status, 0);
      const std::string extracted = dir.file(folder) + "/game.img.extracted";
      int edited = 0;
      for (const std::string& name : list_dir(extracted)) {
        if (name == "index.json" || edited++ % 2 != 0) {
          continue;
        }
        Bytes data = read_file(extracted + "/" + name);
        data.front() ^= 0x01;
        write_file(extracted + "/" + name, data);
      }
      results.push_back(
          run_tool({"--rebuild", "-v", "-j", jobs, "-o", "new.img", "game.img.extracted"}, "",
                   dir.file(folder)));
      rebuilt.push_back(read_file(dir.file(folder) + "/new.img"));
    }
    EXPECT_FALSE(rebuilt[0].empty()) << results[0].err;
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].exit_status, results[0].exit_status) << "-j " << counts[i];
      EXPECT_EQ(results[i].err, results[0].err) << "-j " << counts[i];
      EXPECT_TRUE(rebuilt[i] == rebuilt[0]) << "-j " << counts[i];
    }
  }
}

TEST_F(JobsRunTest, AnInterruptionOfSeveralAtOnceLeavesNothingOfTheRun) {
  // Ctrl-C while images are extracted several at once: the run ends as
  // interrupted, and every folder it was making goes with every file in
  // it, whichever thread was where; an extraction that was done before the
  // interruption took effect stands whole, as one at a time leaves it.
  std::vector<std::string> several = {"-x", "-j", "8"};
  std::vector<std::string> images;
  for (unsigned i = 0; i < 8; ++i) {
    images.push_back("part" + std::to_string(i) + ".img");
    put(images.back(), image_of(20, 10 + i));
    several.push_back(images.back());
  }
  put("game.img", image_of(200, 1));
  images.push_back("game.img");
  std::sort(images.begin(), images.end());
  struct Case {
    const char* recipe;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      // As a file takes its name, on whichever thread makes the call.
      {"linkat:40:SIGINT", {"-x", "-j", "8", "game.img"}},
      // On a thread of the pool, in the middle of the handler's removals.
      {"linkat:*:SIGINT-meanwhile", {"-x", "-j", "8", "game.img"}},
      // As a thread of the pool makes the folder of an image of its own.
      {"mkdir:*:SIGINT-meanwhile", several},
  };
  ScratchDir records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipe);
    const std::string log = records.file("fired");
    std::remove(log.c_str());
    ScopedEnvironment fired("TAVRELO_FAULTS_LOG", log.c_str());
    bool injected = false;
    const RunResult result = run_under_faults(c.args, c.recipe, injected);
    if (!injected) {
      GTEST_SKIP() << "no fault injector on this system";
    }
    EXPECT_EQ(result.exit_status, 130) << result.err;
    const Bytes said = read_file(log);
    EXPECT_NE(std::string(said.begin(), said.end()).find("SIGINT"), std::string::npos);
    std::vector<std::string> inputs;
    for (const std::string& name : list_dir(dir.path())) {
      const std::string extracted = ".img.extracted";
      if (name.size() > extracted.size() &&
          name.compare(name.size() - extracted.size(), extracted.size(), extracted) == 0) {
        EXPECT_TRUE(file_exists(dir.file(name + "/index.json"))) << name;
      } else {
        inputs.push_back(name);
      }
    }
    EXPECT_EQ(inputs, images);
  }
}

TEST_F(JobsRunTest, ThreadsTheSystemWillNotStartLeaveTheWorkToTheOthers) {
  // Each new thread's stack as large as all the memory the run may map:
  // no thread of the pool can start, and -j 8 goes on with the one it has,
  // giving what -j 1 gives.
  RunLimits limits;
  limits.stack = 512ull << 20;
  limits.address_space = 256ull << 20;
  std::vector<RunResult> results;
  std::vector<std::vector<std::string>> made;
  for (const char* jobs : {"1", "8"}) {
    const std::string folder = dir.file(std::string("-j ") + jobs);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(folder + "/game.img", image_of(200, 2));
    results.push_back(run_tool({"-x", "-v", "-j", jobs, "game.img"}, "", folder, limits));
    made.push_back(list_dir(folder + "/game.img.extracted"));
    if (results.size() == 1 && results[0].exit_status != 0) {
      GTEST_SKIP() << "this build does not run in 256 MiB of address space (a sanitized one): "
                   << results[0].err;
    }
  }
  EXPECT_EQ(results[1].exit_status, 0) << results[1].err;
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(made[1], made[0]);
  EXPECT_FALSE(made[0].empty());
}

TEST_F(JobsRunTest, ABadJobCountIsAUsageError) {
  put("a.1172", make_container(bytes_of("data"), 0x72));
  for (const char* count : {"-1", "4097", "x", "", "+2", "0x4", " 3"}) {
    const RunResult result = run({"-d", "-j", count, "a.1172"});
    EXPECT_EQ(result.exit_status, 2) << count;
    EXPECT_EQ(result.err, std::string("Tavrelo: -j needs a decimal number from 0 to 4096, not '") +
                              count + "'\nTavrelo: 'tavrelo --help' lists the options\n")
        << count;
  }
  const RunResult most = run({"-t", "--jobs=4096", "a.1172"});
  EXPECT_EQ(most.exit_status, 0) << most.err;
  const RunResult alone = run({"-V", "-j", "2"});
  EXPECT_EQ(alone.exit_status, 2);
}

}  // namespace
