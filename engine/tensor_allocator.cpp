#include "engine/tensor_allocator.h"

#include <sys/mman.h>

#include <new>

namespace quelto {

namespace {

// Below this the general heap serves better; above it a mapping of its own is returned to the
// system as soon as the blocks are freed.
constexpr std::size_t MAPPED_STORAGE_BYTES = std::size_t{4} << 20;

}  // namespace

void* allocate_tensor_storage(std::size_t bytes) {
  if (bytes < MAPPED_STORAGE_BYTES) return ::operator new(bytes);
  void* storage = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (storage == MAP_FAILED) throw std::bad_alloc();
  // Only advice: without huge pages the storage works the same.
  (void)madvise(storage, bytes, MADV_HUGEPAGE);
  return storage;
}

void release_tensor_storage(void* storage, std::size_t bytes) {
  if (storage == nullptr) return;
  if (bytes < MAPPED_STORAGE_BYTES) {
    ::operator delete(storage);
    return;
  }
  munmap(storage, bytes);
}

}  // namespace quelto
