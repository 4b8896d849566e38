#pragma once

#include <hdf5.h>
#include <sys/types.h>

#include <string>

namespace quelto {

// The output file of a run. The target is checked up front as a plain open for writing by this
// process would check it, and refused with a reason when that open would fail or when the file
// there could not be replaced. The file is then written in a private folder made beside the file
// it replaces, and moved over that file only by commit(), so a run that fails, by exception, early
// return, fatal exit or signal, leaves what the target held before. Only a killed process can
// leave the staging folder behind, never a damaged target.
class StagedOutputFile {
 public:
  // Checks the target and makes the staging folder; check accepted() before use.
  explicit StagedOutputFile(const std::string& target);
  ~StagedOutputFile();
  StagedOutputFile(const StagedOutputFile&) = delete;
  StagedOutputFile& operator=(const StagedOutputFile&) = delete;

  bool accepted() const { return !folder_.empty(); }
  // Why the target was refused, or why create() or commit() failed, for one line on standard error.
  const std::string& failure() const { return failure_; }

  // Creates the HDF5 file in the staging folder; false (and failure() set) when that fails.
  bool create();
  hid_t file() const { return file_; }
  const std::string& staged_path() const { return staged_; }

  // Flushes and closes the file, gives it the target's mode (and owner, where this process may
  // set it) and moves it over the target. False, with everything staged removed, when any of
  // that fails.
  bool commit();
  // Drops everything staged. The file is closed without writing to the disk again, so that a
  // file system that is full or a file-size limit cannot make the close fail and leave the
  // library holding a file it has half torn down.
  void discard();

 private:
  static void discard_on_fatal_exit(void* self);
  bool check_target(const std::string& target);
  void fail(const std::string& why, int error);

  std::string replaced_;  // the file the commit replaces: the target, or where its link points
  std::string folder_;    // the staging folder; empty until made and once removed
  std::string staged_;    // the file inside it
  hid_t file_ = -1;
  // What the replaced file keeps: its mode, owner and group, or for a new file the mode a plain
  // open gives.
  bool existed_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::string failure_;
};

}  // namespace quelto
