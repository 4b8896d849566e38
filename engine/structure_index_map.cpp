#include "engine/structure_index_map.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace quelto {

namespace {

// Below this the heap's zeroed allocation serves better than a mapping of its own.
constexpr std::size_t MAPPED_STORAGE_BYTES = std::size_t{1} << 20;

}  // namespace

ZeroedEntries::ZeroedEntries(std::size_t count) : size_(count) {
  const std::size_t bytes = count * sizeof(uint32_t);
  if (bytes < MAPPED_STORAGE_BYTES) {
    data_ = static_cast<uint32_t*>(std::calloc(count == 0 ? 1 : count, sizeof(uint32_t)));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  void* storage = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (storage == MAP_FAILED) throw std::bad_alloc();
  // Only advice: a written page then costs one fault per 2 MiB, not one per 4 KiB.
  (void)madvise(storage, bytes, MADV_HUGEPAGE);
  data_ = static_cast<uint32_t*>(storage);
}

ZeroedEntries::~ZeroedEntries() {
  if (data_ == nullptr) return;
  if (size_ * sizeof(uint32_t) < MAPPED_STORAGE_BYTES) {
    std::free(data_);
  } else {
    munmap(data_, size_ * sizeof(uint32_t));
  }
}

ZeroedEntries::ZeroedEntries(ZeroedEntries&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

ZeroedEntries& ZeroedEntries::operator=(ZeroedEntries&& other) noexcept {
  if (this != &other) {
    ZeroedEntries old(std::move(*this));
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

}  // namespace quelto
