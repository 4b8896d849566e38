#include "engine/structure_index_map.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace quelto {

namespace {

// Below this the heap's zeroed allocation serves better than a mapping of its own.
constexpr std::size_t MAPPED_STORAGE_BYTES = std::size_t{1} << 20;

}  // namespace

void* allocate_zeroed_storage(std::size_t bytes) {
  if (bytes < MAPPED_STORAGE_BYTES) {
    void* storage = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (storage == nullptr) throw std::bad_alloc();
    return storage;
  }
  void* storage = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (storage == MAP_FAILED) throw std::bad_alloc();
  // Only advice: a written page then costs one fault per 2 MiB, not one per 4 KiB.
  (void)madvise(storage, bytes, MADV_HUGEPAGE);
  return storage;
}

void release_zeroed_storage(void* storage, std::size_t bytes) {
  if (storage == nullptr) return;
  if (bytes < MAPPED_STORAGE_BYTES) {
    std::free(storage);
    return;
  }
  munmap(storage, bytes);
}

}  // namespace quelto
