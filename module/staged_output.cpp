#include "module/staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/fatal.h"

namespace quelto {

namespace {

// The mode truncating the target in place would have kept, or for a new target what open(2)
// gives (the umask applied to rw-rw-rw-).
mode_t output_mode(const std::string& target) {
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A symbolic link at the target stays a link: the file it names is the one replaced, as
// truncating in place would have done.
std::string resolved_target(const std::string& target) {
  struct stat link;
  if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return target;
  char* resolved = realpath(target.c_str(), nullptr);
  if (resolved == nullptr) return target;
  std::string path(resolved);
  std::free(resolved);
  return path;
}

// A name taken by another process between mkstemp and the exclusive create is tried again.
constexpr int NAME_ATTEMPTS = 8;

}  // namespace

StagedOutputFile::StagedOutputFile(const std::string& target) : target_(resolved_target(target)) {
  const mode_t mode = output_mode(target_);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    // mkstemp picks a name no other file, run or process holds. HDF5 then creates the file
    // afresh under that name, exclusively: truncating mkstemp's empty file instead would make
    // ext4 write the whole output back to disk, at the cost of the run, when it is closed.
    std::vector<char> name(target_.begin(), target_.end());
    for (const char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    close(fd);
    std::remove(name.data());
    file_ = H5Fcreate(name.data(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
    if (file_ < 0) {
      // Only another process taking the name in between is worth a new name.
      struct stat taken;
      if (stat(name.data(), &taken) != 0) return;
      continue;
    }
    staged_ = name.data();
    set_fatal_cleanup(&StagedOutputFile::remove_on_fatal_exit, this);
    if (chmod(staged_.c_str(), mode) != 0) discard();
    return;
  }
}

StagedOutputFile::~StagedOutputFile() { discard(); }

bool StagedOutputFile::commit() {
  if (file_ < 0) return false;
  const herr_t closed = H5Fclose(file_);
  file_ = -1;
  if (closed < 0 || std::rename(staged_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  staged_.clear();
  clear_fatal_cleanup(this);
  return true;
}

void StagedOutputFile::discard() {
  if (file_ >= 0) H5Fclose(file_);
  file_ = -1;
  if (!staged_.empty()) std::remove(staged_.c_str());
  staged_.clear();
  clear_fatal_cleanup(this);
}

void StagedOutputFile::remove_on_fatal_exit(void* self) {
  // The process is about to end: only the name matters; HDF5 closes the file at exit.
  const std::string& staged = static_cast<StagedOutputFile*>(self)->staged_;
  if (!staged.empty()) std::remove(staged.c_str());
}

}  // namespace quelto
