/*
 * Checks that StagedOutputFile builds its file under a temporary name beside the target and that
 * only commit puts it in the target's place. The fixture gives each test an empty folder; most
 * tests put the text "earlier" at the target, then check its content and the folder's listing.
 * Without a commit, both the end of the object's life and a fatal exit must leave the earlier
 * target and nothing else.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/fatal.h"
#include "module/staged_output.h"

namespace quelto {
namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir = fs::temp_directory_path() / ("staged_" + std::to_string(getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    target = (dir / "out.h5").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the caller goes on.
  void write_target(const std::string& text) const { std::ofstream(target, std::ios::binary) << text; }
  std::string read_target() const {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir;
  std::string target;
};

TEST_F(StagedOutputTest, StagesBesideTheTargetAndCommitReplacesIt) {
  write_target("earlier");
  StagedOutputFile a(target), b(target);
  ASSERT_TRUE(a.created());
  ASSERT_TRUE(b.created());
  // Two runs at once never share a staged name; both live in the target's folder.
  EXPECT_NE(a.staged_path(), b.staged_path());
  EXPECT_EQ(fs::path(a.staged_path()).parent_path(), dir);
  // The earlier target and the two staged files.
  EXPECT_EQ(listing().size(), 3u);
  EXPECT_EQ(read_target(), "earlier");
  ASSERT_TRUE(a.commit());
  EXPECT_NE(read_target(), "earlier");
  // An HDF5 file starts with one non-text byte followed by "HDF", hence the offset of 1.
  EXPECT_EQ(read_target().substr(1, 3), "HDF");
  EXPECT_EQ(listing(), (std::set<std::string>{"out.h5", fs::path(b.staged_path()).filename().string()}));
}

TEST_F(StagedOutputTest, AnUncommittedFileIsRemovedAndTheTargetKept) {
  write_target("earlier");
  {
    StagedOutputFile staged(target);
    ASSERT_TRUE(staged.created());
  }
  EXPECT_EQ(read_target(), "earlier");
  EXPECT_EQ(listing(), std::set<std::string>{"out.h5"});
}

TEST_F(StagedOutputTest, KeepsTheModeOfAnExistingTarget) {
  write_target("earlier");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  StagedOutputFile staged(target);
  ASSERT_TRUE(staged.commit());
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(StagedOutputTest, ALinkAtTheTargetStaysALinkToTheReplacedFile) {
  write_target("earlier");
  const std::string link = (dir / "link.h5").string();
  // The link is relative, so it resolves against its own folder, whatever the working directory
  // is.
  ASSERT_EQ(symlink("out.h5", link.c_str()), 0);
  StagedOutputFile staged(link);
  ASSERT_TRUE(staged.commit());
  // Renaming the staged file onto the link's own path would replace the link and leave out.h5
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_target().substr(1, 3), "HDF");
  EXPECT_EQ(listing(), (std::set<std::string>{"link.h5", "out.h5"}));
}

TEST_F(StagedOutputTest, NoFolderNoFile) {
  StagedOutputFile staged((dir / "missing" / "out.h5").string());
  EXPECT_FALSE(staged.created());
  EXPECT_FALSE(staged.commit());
}

TEST_F(StagedOutputTest, AFatalExitRemovesTheStagedFile) {
  write_target("earlier");
  EXPECT_EXIT(
      {
        StagedOutputFile staged(target);
        if (staged.created()) fatal_internal_error();
        std::exit(2);
      },
      testing::ExitedWithCode(1), "An internal error");
  EXPECT_EQ(read_target(), "earlier");
  EXPECT_EQ(listing(), std::set<std::string>{"out.h5"});
}

}  // namespace
}  // namespace quelto
