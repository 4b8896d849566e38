#include "module/staged_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/fatal.h"

namespace quelto {

namespace {

// Inside the private staging folder: the name needs to say nothing.
constexpr const char* STAGED_NAME = "output.h5";
constexpr const char* RANDOM_SUFFIX = ".XXXXXX";
constexpr std::size_t RANDOM_SUFFIX_BYTES = 7;
constexpr long DEFAULT_NAME_MAX = 255;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The staging folder is named after the file it replaces, cut so that the random suffix still
// fits the file system's name limit; the cut falls between UTF-8 characters.
std::string staging_pattern(const std::string& folder, const std::string& name) {
  long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = DEFAULT_NAME_MAX;
  const std::size_t room = static_cast<std::size_t>(name_max) > RANDOM_SUFFIX_BYTES
                               ? static_cast<std::size_t>(name_max) - RANDOM_SUFFIX_BYTES
                               : 0;
  std::size_t keep = std::min(room, name.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return folder + "/" + name.substr(0, keep) + RANDOM_SUFFIX;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string error_text(int error) { return std::strerror(error); }

// Gives the file's descriptor inside HDF5 a memory file in place of the disk file, so that
// whatever the library still writes on closing it can no longer fail for want of disk space.
void detach_from_disk(hid_t file) {
  void* handle = nullptr;
  if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || handle == nullptr) return;
  const int memory = memfd_create("quelto-discarded", MFD_CLOEXEC);
  if (memory < 0) return;
  (void)dup2(memory, *static_cast<int*>(handle));
  close(memory);
}

// Called from inside the library: no exception may pass through it, so a name that cannot be
// stored ends the listing (what stays listed is still deleted).
herr_t collect_link(hid_t, const char* name, const H5L_info_t*, void* names) noexcept {
  try {
    static_cast<std::vector<std::string>*>(names)->emplace_back(name);
    return 0;
  } catch (...) {
    return 1;
  }
}

// Deleting what was written frees its space, most of it at the end of the file: the library then
// shrinks the file's end to the little that remains, which a file-size limit still admits.
void delete_contents(hid_t file) {
  std::vector<std::string> names;
  H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, &collect_link, &names);
  for (const std::string& name : names) H5Ldelete(file, name.c_str(), H5P_DEFAULT);
}

}  // namespace

StagedOutputFile::StagedOutputFile(const std::string& target) {
  if (!check_target(target)) return;
  std::string pattern = staging_pattern(folder_of(replaced_), name_of(replaced_));
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  // Made 0700: nobody else can open the file inside while it is written.
  if (mkdtemp(folder.data()) == nullptr) {
    fail("cannot create a new file in its folder", errno);
    return;
  }
  folder_ = folder.data();
  staged_ = folder_ + "/" + STAGED_NAME;
  set_fatal_cleanup(&StagedOutputFile::discard_on_fatal_exit, this);
}

StagedOutputFile::~StagedOutputFile() { discard(); }

void StagedOutputFile::fail(const std::string& why, int error) {
  failure_ = error != 0 ? why + " (" + error_text(error) + ")" : why;
}

bool StagedOutputFile::check_target(const std::string& target) {
  if (target.empty()) {
    fail("the path is empty", 0);
    return false;
  }
  if (target.back() == '/') {
    fail("the path names a folder", 0);
    return false;
  }
  struct stat entry;
  if (lstat(target.c_str(), &entry) != 0) {
    if (errno != ENOENT) {
      fail("cannot be reached", errno);
      return false;
    }
    replaced_ = target;
  } else {
    struct stat file = entry;
    if (S_ISLNK(entry.st_mode) && stat(target.c_str(), &file) != 0) {
      fail(errno == ENOENT ? "it is a symbolic link to a missing file" : "its symbolic link cannot be followed",
           errno == ENOENT ? 0 : errno);
      return false;
    }
    if (S_ISDIR(file.st_mode)) {
      fail("it is a folder", 0);
      return false;
    }
    // A device, FIFO or socket would be replaced by a regular file; opening it could block or act.
    if (!S_ISREG(file.st_mode)) {
      fail("it is not a regular file", 0);
      return false;
    }
    // The kernel decides, as for a plain open: permissions, read-only mounts, protected links in
    // sticky folders. No truncation: the file keeps its bytes until the commit.
    const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      fail("it cannot be opened for writing", errno);
      return false;
    }
    struct stat opened;
    const bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    close(fd);
    if (!regular) {
      fail("it is not a regular file", 0);
      return false;
    }
    replaced_ = target;
    if (S_ISLNK(entry.st_mode)) {
      // The file the kernel opened is the one replaced; the link stays a link.
      char* resolved = realpath(target.c_str(), nullptr);
      struct stat at_resolved;
      const bool found = resolved != nullptr && stat(resolved, &at_resolved) == 0 && same_file(at_resolved, opened);
      if (resolved != nullptr) replaced_ = resolved;
      std::free(resolved);
      if (!found) {
        fail("its symbolic link changed while it was checked", 0);
        return false;
      }
    }
    existed_ = true;
    mode_ = opened.st_mode & 07777;
    owner_ = opened.st_uid;
    group_ = opened.st_gid;
  }
  const std::string folder = folder_of(replaced_);
  struct stat folder_stat;
  if (stat(folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode)) {
    fail("its folder does not exist", 0);
    return false;
  }
  // In a sticky folder only the owner of a file or of the folder may replace it.
  const uid_t self = geteuid();
  if (existed_ && (folder_stat.st_mode & S_ISVTX) != 0 && self != 0 && owner_ != self && folder_stat.st_uid != self) {
    fail("it belongs to another user in a folder where only its owner may replace it", 0);
    return false;
  }
  return true;
}

bool StagedOutputFile::create() {
  if (!accepted()) return false;
  // Exclusive: the staging folder is new, and truncating even an empty file would make ext4
  // write the whole output back to disk, at the cost of the run, when it is closed.
  file_ = H5Fcreate(staged_.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
  if (file_ < 0) {
    fail("cannot create a new file in its folder", errno);
    return false;
  }
  // A new target gets the mode a plain open gives: what the library's create got from the umask.
  struct stat created;
  if (stat(staged_.c_str(), &created) != 0) {
    fail("cannot create a new file in its folder", errno);
    discard();
    return false;
  }
  if (!existed_) mode_ = created.st_mode & 07777;
  if (chmod(staged_.c_str(), 0600) != 0) {
    fail("cannot create a new file in its folder", errno);
    discard();
    return false;
  }
  return true;
}

bool StagedOutputFile::commit() {
  if (file_ < 0) return false;
  // Flushing first: a failed flush leaves the file whole for discard(), a failed close does not.
  if (H5Fflush(file_, H5F_SCOPE_LOCAL) < 0) {
    fail("writing it failed", errno);
    discard();
    return false;
  }
  const herr_t closed = H5Fclose(file_);
  file_ = -1;
  if (closed < 0) {
    fail("closing it failed", errno);
    discard();
    return false;
  }
  if (existed_ && lchown(staged_.c_str(), owner_, group_) != 0) (void)lchown(staged_.c_str(), static_cast<uid_t>(-1), group_);
  // After the owner: changing it clears the set-user and set-group bits.
  if (chmod(staged_.c_str(), mode_) != 0) {
    fail("giving it its mode failed", errno);
    discard();
    return false;
  }
  if (std::rename(staged_.c_str(), replaced_.c_str()) != 0) {
    fail("moving it into place failed", errno);
    discard();
    return false;
  }
  (void)rmdir(folder_.c_str());
  folder_.clear();
  clear_fatal_cleanup(this);
  return true;
}

void StagedOutputFile::discard() {
  if (file_ >= 0) {
    detach_from_disk(file_);
    delete_contents(file_);
    H5Fclose(file_);
    file_ = -1;
  }
  if (folder_.empty()) return;
  (void)unlink(staged_.c_str());
  (void)rmdir(folder_.c_str());
  folder_.clear();
  clear_fatal_cleanup(this);
}

void StagedOutputFile::discard_on_fatal_exit(void* self) { static_cast<StagedOutputFile*>(self)->discard(); }

}  // namespace quelto
