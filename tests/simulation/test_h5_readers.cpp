/*
 * Checks the HDF5 dataset readers, the opening of input files and the scope that silences the
 * library's error reports. A fixture writes one file of typed datasets, closes it and reopens it
 * read-only, so the readers work on finished data through one shared handle. Failure cases compare
 * the returned state and also what is left in the output vectors or on stderr. The file-opening
 * and error-scope tests use no fixture: one builds its own directory of path kinds, the other
 * swaps in a counting error handler and puts the former one back at the end.
 */
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "simulation/h5_readers.h"

namespace quelto {
namespace {

// A file of small datasets of several file types, written with the library itself.
class DatasetReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from overwriting or unlinking
    // one another's file.
    path_ = ::testing::TempDir() + "h5_readers_" + std::to_string(getpid()) + ".h5";
    const hid_t file = H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // 1.5 and -2.25 are exact in binary, and 1e30 lies below the float maximum of about 3.4e38, so
    // narrowing to float gives finite values that can be compared exactly.
    const double doubles[3] = {1.5, -2.25, 1e30};
    write(file, "doubles", H5T_NATIVE_DOUBLE, 3, doubles);
    const int32_t ints[4] = {-1, 0, 7, 65536};
    write(file, "ints", H5T_NATIVE_INT32, 4, ints);
    const uint8_t bytes[3] = {0, 2, 1};
    write(file, "bytes", H5T_NATIVE_UINT8, 3, bytes);
    // The enumeration h5py stores booleans as.
    const hid_t boolean = H5Tenum_create(H5T_NATIVE_INT8);
    const int8_t no = 0, yes = 1;
    H5Tenum_insert(boolean, "FALSE", &no);
    H5Tenum_insert(boolean, "TRUE", &yes);
    const int8_t flags[3] = {1, 0, 1};
    write(file, "flags", boolean, 3, flags);
    H5Tclose(boolean);
    const hid_t text = H5Tcopy(H5T_C_S1);
    // Each string fills its 4 bytes with no terminator, so the two elements take exactly the 8
    // bytes of `words`.
    H5Tset_size(text, 4);
    const char words[2][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}};
    write(file, "words", text, 2, words);
    H5Tclose(text);
    // Larger than a few huge pages, so the whole-page advice applies.
    large_.resize(3u << 20);
    // The 3 x 2^20 = 3145728 values take 12 MiB. Floats hold whole numbers exactly up to 2^24 =
    // 16777216, so no two elements are equal and a lost or shifted block shows up in the
    // comparison.
    std::iota(large_.begin(), large_.end(), 0.0f);
    write(file, "large", H5T_NATIVE_FLOAT, large_.size(), large_.data());
    H5Fclose(file);
    file_ = H5Fopen(path_.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }

  void TearDown() override {
    H5Fclose(file_);
    unlink(path_.c_str());
  }

  // `type` serves as both the file type and the memory type, so the data is stored unconverted and
  // conversion is left to the readers under test. The dataspace and dataset are closed here, while
  // `type` stays with the caller.
  static void write(hid_t file, const char* name, hid_t type, std::size_t n, const void* data) {
    const hsize_t dims = n;
    const hid_t space = H5Screate_simple(1, &dims, nullptr);
    const hid_t dataset = H5Dcreate2(file, name, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
    H5Dclose(dataset);
    H5Sclose(space);
  }

  std::string path_;
  hid_t file_ = -1;
  std::vector<float> large_;
};

TEST_F(DatasetReaders, NumericFileTypesConvert) {
  std::vector<float> floats;
  EXPECT_EQ(read_float_dataset(file_, "doubles", &floats), DatasetRead::Ok);
  EXPECT_EQ(floats, (std::vector<float>{1.5f, -2.25f, 1e30f}));
  // Six old values against three stored ones: the read has to shrink the vector as well as
  // overwrite it.
  std::vector<uint32_t> uints = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(read_uint_dataset(file_, "bytes", &uints), DatasetRead::Ok);
  EXPECT_EQ(uints, (std::vector<uint32_t>{0, 2, 1}));
  std::vector<int32_t> ints;
  EXPECT_EQ(read_int_dataset(file_, "ints", &ints), DatasetRead::Ok);
  EXPECT_EQ(ints, (std::vector<int32_t>{-1, 0, 7, 65536}));
  std::vector<double> doubles = {5.0};
  EXPECT_EQ(read_double_dataset(file_, "ints", &doubles), DatasetRead::Ok);
  EXPECT_EQ(doubles, (std::vector<double>{-1.0, 0.0, 7.0, 65536.0}));
  // Any nonzero byte counts as true, so the stored 0, 2, 1 become false, true, true.
  std::vector<bool> bools = {false};
  EXPECT_EQ(read_bool_dataset(file_, "bytes", &bools), DatasetRead::Ok);
  EXPECT_EQ(bools, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(read_bool_dataset(file_, "flags", &bools), DatasetRead::Ok);
  EXPECT_EQ(bools, (std::vector<bool>{true, false, true}));
}

TEST_F(DatasetReaders, LargeDatasetArrivesWhole) {
  std::vector<float> floats;
  ASSERT_EQ(read_float_dataset(file_, "large", &floats), DatasetRead::Ok);
  EXPECT_EQ(floats, large_);
}

// A failed read leaves the output as it was: never a buffer of zeros handed on as data.
TEST_F(DatasetReaders, FailedReadsLeaveTheOutputAlone) {
  struct Case {
    const char* name;
    DatasetRead expected;
  };
  for (const Case& c : {Case{"words", DatasetRead::NotNumeric}, Case{"absent", DatasetRead::Missing}}) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();  // the library's own report of the failed open
    std::vector<float> floats;
    // Recognisable starting contents show that a failed read neither clears nor resizes its
    // output.
    std::vector<uint32_t> uints = {4, 5};
    std::vector<int32_t> ints = {-4};
    std::vector<bool> bools = {true, false};
    EXPECT_EQ(read_float_dataset(file_, c.name, &floats), c.expected);
    EXPECT_EQ(read_uint_dataset(file_, c.name, &uints), c.expected);
    EXPECT_EQ(read_int_dataset(file_, c.name, &ints), c.expected);
    EXPECT_EQ(read_bool_dataset(file_, c.name, &bools), c.expected);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(floats.empty());
    EXPECT_EQ(uints, (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(ints, std::vector<int32_t>{-4});
    EXPECT_EQ(bools, (std::vector<bool>{true, false}));
    // A non-numeric dataset is recognised before any read is attempted, so only a missing
    // one makes the library report anything.
    EXPECT_EQ(report.empty(), c.expected == DatasetRead::NotNumeric) << report;
  }
}

// Only a regular file (or a link to one) is opened; a FIFO must not block, so the test would
// hang rather than fail if it were opened for reading.
TEST(InputFiles, OnlyRegularFilesAreOpened) {
  const std::string dir = ::testing::TempDir() + "input_files_" + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string regular = dir + "/regular", fifo = dir + "/fifo", link = dir + "/link",
                    dangling = dir + "/dangling";
  {
    const hid_t file = H5Fcreate(regular.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    H5Fclose(file);
  }
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A relative link target is resolved from the link's own directory, so this reaches dir/regular
  // whatever the working directory is.
  ASSERT_EQ(symlink("regular", link.c_str()), 0);
  ASSERT_EQ(symlink("nothing", dangling.c_str()), 0);
  struct Case {
    std::string path;
    InputFileState state;
  };
  // Links are followed: one to a file counts as Regular, one to nothing as Unreachable. A
  // directory and a device exist but are NotRegular.
  const Case cases[] = {{regular, InputFileState::Regular},   {link, InputFileState::Regular},
                        {fifo, InputFileState::NotRegular},   {dir, InputFileState::NotRegular},
                        {"/dev/null", InputFileState::NotRegular}, {dangling, InputFileState::Unreachable},
                        {dir + "/missing", InputFileState::Unreachable}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(input_file_state(c.path.c_str()), c.state);
    InputFileState state = InputFileState::Unreachable;
    const int fd = open_regular_file(c.path.c_str(), &state);
    EXPECT_EQ(state, c.state);
    // A descriptor comes back only for a regular file, and the caller has to close it.
    EXPECT_EQ(fd >= 0, c.state == InputFileState::Regular);
    if (fd >= 0) close(fd);
    state = InputFileState::Unreachable;
    ::testing::internal::CaptureStderr();
    const bool opened = open_input_file(c.path.c_str(), &state).valid();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(opened, c.state == InputFileState::Regular);
  }
  // rmdir needs an empty directory. unlink removes a link itself, not its target, and "missing"
  // was never created.
  for (const std::string& p : {regular, fifo, link, dangling}) unlink(p.c_str());
  rmdir(dir.c_str());
}

herr_t count_reports(hid_t, void* count) {
  ++*static_cast<int*>(count);
  return 0;
}

// The library's reports are off inside the scope, on again for a call made `reported`, and the
// caller's own handler is back afterwards.
TEST(InputFiles, QuietScopeRestoresTheCallersReports) {
  H5E_auto2_t before_report;
  void* before_data;
  H5Eget_auto2(H5E_DEFAULT, &before_report, &before_data);
  int reports = 0;
  H5Eset_auto2(H5E_DEFAULT, count_reports, &reports);
  // Opening a group in the invalid location -1 fails on each call, which makes the library invoke
  // the current handler once. The count runs 0 when quiet, 1 after `reported`, still 1 when quiet
  // again, and 2 after the scope ends.
  const auto fail = [] { return H5Gopen2(-1, "nothing", H5P_DEFAULT); };
  {
    const QuietHdf5Errors quiet;
    fail();
    EXPECT_EQ(reports, 0);
    quiet.reported(fail);
    EXPECT_EQ(reports, 1);
    fail();
    EXPECT_EQ(reports, 1);
  }
  fail();
  EXPECT_EQ(reports, 2);
  H5Eset_auto2(H5E_DEFAULT, before_report, before_data);
}

}  // namespace
}  // namespace quelto
