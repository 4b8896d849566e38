#pragma once

#include <hdf5.h>

#include <string>

namespace quelto {

// The output file of a run, written under a fresh name beside the target and renamed over it
// only by commit(), so a run that fails, by exception, early return or fatal exit, leaves what
// the target held before. A killed process can leave the staged file behind, never a damaged
// target.
class StagedOutputFile {
 public:
  // Creates the staged file in the target's directory; check created() before use.
  explicit StagedOutputFile(const std::string& target);
  ~StagedOutputFile();
  StagedOutputFile(const StagedOutputFile&) = delete;
  StagedOutputFile& operator=(const StagedOutputFile&) = delete;

  bool created() const { return file_ >= 0; }
  hid_t file() const { return file_; }
  const std::string& staged_path() const { return staged_; }

  // Closes the file and renames it over the target. False (and the staged file removed) when
  // closing or renaming fails.
  bool commit();

 private:
  static void remove_on_fatal_exit(void* self);
  void discard();

  std::string target_;
  std::string staged_;  // empty once renamed or removed
  hid_t file_ = -1;
};

}  // namespace quelto
