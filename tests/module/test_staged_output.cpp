/*
 * Checks that StagedOutputFile builds an HDF5 file under a temporary name near its target and puts
 * it in the target's place only on commit. The fixture gives each test an empty folder, so a
 * listing of that folder shows whatever staging left behind. The tests take an object through
 * construction, create, then commit or destruction, and compare the target's content, the modes
 * and the listing. Cases that end the process run in a death-test child, and the parent then
 * inspects the folder both can see.
 */
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "module/staged_output.h"

namespace quelto {
namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run in parallel out of each
    // other's folders.
    dir = fs::temp_directory_path() / ("staged_" + std::to_string(getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed process leaves its folder behind, and its id may come round again.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Only the path is set here. A test that needs an earlier file at the target writes one
    // itself.
    target = (dir / "out.h5").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  void write_file(const std::string& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  void write_target(const std::string& text) const { write_file(target, text); }
  // A target that cannot be opened reads as "", the same as an empty one.
  std::string read_target() const {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names directly in the folder only, so a staging folder counts as one entry whatever it holds.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir;
  std::string target;
};

// Permission bits without the file type, so folders and files compare against plain octal modes. A
// symbolic link is followed.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(StagedOutputTest, StagesPrivatelyBesideTheTargetAndCommitReplacesIt) {
  write_target("earlier");
  StagedOutputFile a(target), b(target);
  ASSERT_TRUE(a.accepted()) << a.failure();
  ASSERT_TRUE(b.accepted()) << b.failure();
  ASSERT_TRUE(a.create());
  ASSERT_TRUE(b.create());
  // Two runs at once never share a staged name; both stage in the target's folder, where only
  // this user can reach the file being written.
  EXPECT_NE(a.staged_path(), b.staged_path());
  const fs::path folder = fs::path(a.staged_path()).parent_path();
  EXPECT_EQ(folder.parent_path(), dir);
  EXPECT_EQ(mode_of(folder.string()), 0700u);
  EXPECT_EQ(mode_of(a.staged_path()), 0600u);
  // The target and the two staging folders.
  EXPECT_EQ(listing().size(), 3u);
  EXPECT_EQ(read_target(), "earlier");
  ASSERT_TRUE(a.commit());
  // An HDF5 file starts with a non-ASCII byte followed by "HDF", hence the offset of 1.
  EXPECT_EQ(read_target().substr(1, 3), "HDF");
  // The commit takes its own staging folder away and leaves the one of the run still in progress.
  EXPECT_EQ(listing(), (std::set<std::string>{"out.h5", fs::path(b.staged_path()).parent_path().filename().string()}));
}

TEST_F(StagedOutputTest, AnUncommittedFileIsRemovedAndTheTargetKept) {
  write_target("earlier");
  {
    StagedOutputFile staged(target);
    ASSERT_TRUE(staged.create());
    const hid_t group = H5Gcreate2(staged.file(), "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(group, 0);
    // Under HDF5's default close degree an object left open keeps its file open, so the group is
    // closed before the staged file is destroyed.
    H5Gclose(group);
  }
  {
    // Refused or never created: nothing stays either.
    StagedOutputFile staged(target);
    ASSERT_TRUE(staged.accepted());
  }
  EXPECT_EQ(read_target(), "earlier");
  EXPECT_EQ(listing(), std::set<std::string>{"out.h5"});
}

TEST_F(StagedOutputTest, TheReplacedFileKeepsItsModeAndANewOneGetsWhatAPlainOpenGives) {
  write_target("earlier");
  // 0640 differs from the staged file's 0600 and from the 0644 a new file gets under the common
  // umask 022, so neither can pass for the kept mode.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  {
    StagedOutputFile staged(target);
    ASSERT_TRUE(staged.create());
    ASSERT_TRUE(staged.commit());
  }
  EXPECT_EQ(mode_of(target), 0640u);
  const std::string fresh = (dir / "fresh.h5").string();
  // A plain open asks for 0666, and 0666 without the bits of 027 is 0640.
  const mode_t mask = umask(027);
  {
    StagedOutputFile staged(fresh);
    ASSERT_TRUE(staged.create());
    // Still private after create, so the wider mode appears no earlier than the commit.
    EXPECT_EQ(mode_of(staged.staged_path()), 0600u);
    ASSERT_TRUE(staged.commit());
  }
  // The umask belongs to the whole process, and later tests would inherit it.
  umask(mask);
  EXPECT_EQ(mode_of(fresh), 0640u);
}

TEST_F(StagedOutputTest, ALinkAtTheTargetStaysALinkToTheReplacedFile) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  target = (elsewhere / "out.h5").string();
  write_target("earlier");
  const std::string link = (dir / "link.h5").string();
  // The link text is relative, so it resolves against the link's folder and not the working
  // directory.
  ASSERT_EQ(symlink("elsewhere/out.h5", link.c_str()), 0);
  StagedOutputFile staged(link);
  ASSERT_TRUE(staged.create());
  // Staged beside the file it replaces, so that the rename stays on one file system.
  EXPECT_EQ(fs::path(staged.staged_path()).parent_path().parent_path(), elsewhere);
  ASSERT_TRUE(staged.commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_target().substr(1, 3), "HDF");
  EXPECT_EQ(listing(), (std::set<std::string>{"elsewhere", "link.h5"}));
}

TEST_F(StagedOutputTest, TargetsAPlainOpenForWritingWouldRefuseAreRefusedUpFront) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> make;  // returns the target path
    const char* failure;
  };
  // The cases share one folder, so each file or link they make needs its own name.
  const std::vector<Case> cases = {
      {"empty path", [](const fs::path&) { return std::string(); }, "the path is empty"},
      {"folder", [](const fs::path& d) { return d.string(); }, "it is a folder"},
      {"trailing slash", [](const fs::path& d) { return (d / "out.h5").string() + "/"; }, "the path names a folder"},
      {"missing folder", [](const fs::path& d) { return (d / "missing" / "out.h5").string(); },
       "its folder does not exist"},
      {"FIFO",
       [](const fs::path& d) {
         const std::string path = (d / "fifo").string();
         EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
         return path;
       },
       "it is not a regular file"},
      {"link to a FIFO",
       [](const fs::path& d) {
         const std::string path = (d / "fifo2").string();
         EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
         EXPECT_EQ(symlink("fifo2", (d / "to_fifo").c_str()), 0);
         return (d / "to_fifo").string();
       },
       "it is not a regular file"},
      {"character device", [](const fs::path&) { return std::string("/dev/null"); }, "it is not a regular file"},
      {"dangling link",
       [](const fs::path& d) {
         EXPECT_EQ(symlink("nowhere.h5", (d / "dangling").c_str()), 0);
         return (d / "dangling").string();
       },
       "it is a symbolic link to a missing file"},
      {"name beyond the limit", [](const fs::path& d) { return (d / std::string(256, 'n')).string(); },
       "cannot be reached (File name too long)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make(dir);
    // Taken after make has run, so that the FIFOs and links it leaves are not counted as left by
    // staging.
    const std::set<std::string> before = listing();
    {
      StagedOutputFile staged(path);
      EXPECT_FALSE(staged.accepted());
      EXPECT_EQ(staged.failure(), c.failure);
      EXPECT_FALSE(staged.create());
    }
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(StagedOutputTest, ANameAtTheFileSystemsLimitGetsAShortenedStagingName) {
  // 255 bytes is the longest name common Linux file systems take, which leaves no room to append
  // anything to it.
  target = (dir / std::string(255, 'n')).string();
  write_target("earlier");
  StagedOutputFile staged(target);
  ASSERT_TRUE(staged.accepted()) << staged.failure();
  ASSERT_TRUE(staged.create());
  EXPECT_EQ(fs::path(staged.staged_path()).parent_path().filename().string().size(), 255u);
  ASSERT_TRUE(staged.commit());
  EXPECT_EQ(read_target().substr(1, 3), "HDF");
  EXPECT_EQ(listing().size(), 1u);
}

TEST_F(StagedOutputTest, AFatalExitRemovesTheStagedFile) {
  write_target("earlier");
  // Exiting does not unwind the stack, so the destructor of staged never runs in the child and the
  // removal has to happen during the exit itself. Code 2 tells a failed create from the expected
  // 1.
  EXPECT_EXIT(
      {
        StagedOutputFile staged(target);
        if (staged.create()) fatal_internal_error();
        std::exit(2);
      },
      testing::ExitedWithCode(1), "An internal error");
  EXPECT_EQ(read_target(), "earlier");
  EXPECT_EQ(listing(), std::set<std::string>{"out.h5"});
}

// Creates a staged file, writes a dataset past the file-size limit `limit` and commits: exits 0
// when the write and the commit fail as they should and the process then ends normally.
void fail_a_write_under(const std::string& target, rlim_t limit) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // By default this signal kills the process. Ignored, it lets the write past the limit return an
  // error instead.
  signal(SIGXFSZ, SIG_IGN);
  StagedOutputFile staged(target);
  if (!staged.create()) std::exit(3);
  const rlimit file_size{limit, limit};
  // Set only after create, so that the limit hits the later writes. The hard limit drops too,
  // which is harmless because the process is a child about to exit.
  setrlimit(RLIMIT_FSIZE, &file_size);
  // 2^20 floats are 4 MiB, more than the largest limit the test passes, 3 MiB.
  const hsize_t count = 1 << 20;
  const hid_t space = H5Screate_simple(1, &count, nullptr);
  const hid_t group = H5Gcreate2(staged.file(), "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const hid_t dataset = H5Dcreate2(group, "d", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  const std::vector<float> values(count, 1.0f);
  const bool failed = H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0;
  H5Dclose(dataset);
  H5Gclose(group);
  H5Sclose(space);
  // Commit is tried only after the write has failed, and it must then refuse. Code 4 stands for
  // either going wrong, code 3 above for a failed create.
  if (!failed || staged.commit()) std::exit(4);
  // A normal exit, so the HDF5 library's own shutdown runs, with staged not yet destroyed.
  std::exit(0);
}

// The discarded file must still close, or the library would crash the process when it shuts
// down at exit.
TEST_F(StagedOutputTest, AFileWhoseWritesFailedIsDiscardedAndTheProcessEndsNormally) {
  write_target("earlier");
  for (const rlim_t limit : {rlim_t{4096}, rlim_t{65536}, rlim_t{3 << 20}}) {
    SCOPED_TRACE(limit);
    EXPECT_EXIT(fail_a_write_under(target, limit), testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_target(), "earlier");
    EXPECT_EQ(listing(), std::set<std::string>{"out.h5"});
  }
}

}  // namespace
}  // namespace quelto
