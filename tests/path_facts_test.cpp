// What stands at a name and where it leads, told in one look: what every
// check of an image, an index, a folder or an output reads before it
// opens anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/folders.h"
#include "test_support.h"

namespace {

struct FactsCase {
  const char* name;  ///< inside the scratch folder
  PathKind kind;
  PathKind target;
  int target_error;
};

TEST(PathFacts, TheNameAndWhereItLeads) {
  const ScratchDir dir;
  write_file(dir.file("plain"), bytes_of("bytes"));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("plain", dir.file("to_plain").c_str()), 0);
  ASSERT_EQ(symlink("folder", dir.file("to_folder").c_str()), 0);
  ASSERT_EQ(symlink("fifo", dir.file("to_fifo").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("looped", dir.file("looped").c_str()), 0);
  ASSERT_EQ(symlink("to_plain", dir.file("to_link").c_str()), 0);
  const FactsCase cases[] = {
      {"missing", PathKind::Nothing, PathKind::Nothing, 0},
      {"plain", PathKind::Regular, PathKind::Regular, 0},
      {"folder", PathKind::Folder, PathKind::Folder, 0},
      {"fifo", PathKind::Other, PathKind::Other, 0},
      {"to_plain", PathKind::Link, PathKind::Regular, 0},
      {"to_link", PathKind::Link, PathKind::Regular, 0},  // every link followed
      {"to_folder", PathKind::Link, PathKind::Folder, 0},
      {"to_fifo", PathKind::Link, PathKind::Other, 0},
      {"dangling", PathKind::Link, PathKind::Nothing, 0},
      {"looped", PathKind::Link, PathKind::Nothing, ELOOP},
      {"folder/missing", PathKind::Nothing, PathKind::Nothing, 0},
  };
  for (const FactsCase& c : cases) {
    PathFacts facts;
    ASSERT_TRUE(path_facts(dir.file(c.name), facts)) << c.name;
    EXPECT_EQ(facts.kind, c.kind) << c.name;
    EXPECT_EQ(facts.target, c.target) << c.name;
    EXPECT_EQ(facts.target_error, c.target_error) << c.name;
    EXPECT_EQ(facts.link(), c.kind == PathKind::Link) << c.name;
  }
}

TEST(PathFacts, ANameThatCannotBeExaminedIsNoAnswer) {
  const ScratchDir dir;
  write_file(dir.file("plain"), bytes_of("bytes"));
  PathFacts facts;
  facts.kind = PathKind::Regular;
  // Through a file, as through a folder: nobody can tell what is there.
  EXPECT_FALSE(path_facts(dir.file("plain/inside"), facts));
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(facts.kind, PathKind::Nothing);
  EXPECT_FALSE(path_facts(dir.file(std::string(5000, 'n')), facts));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

}  // namespace
