#include "engine/tensor_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace quelto {

namespace {

// Below this the general heap serves better; above it a mapping of its own is returned to the
// system as soon as the blocks are freed.
constexpr std::size_t MAPPED_STORAGE_BYTES = std::size_t{4} << 20;
// Discarding whole transparent huge pages keeps the rest of the mapping in huge pages.
constexpr std::uintptr_t DISCARD_ALIGNMENT = std::uintptr_t{2} << 20;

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

std::size_t discard_tensor_pages(void* storage, std::size_t bytes, std::size_t from, std::size_t to) {
  if (storage == nullptr || bytes < MAPPED_STORAGE_BYTES) return from;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(storage);
  const std::uintptr_t begin = (base + from + DISCARD_ALIGNMENT - 1) & ~(DISCARD_ALIGNMENT - 1);
  const std::uintptr_t end = (base + std::min(to, bytes)) & ~(DISCARD_ALIGNMENT - 1);
  if (end <= begin) return from;
  // Only advice: pages that stay mapped cost memory, not correctness.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  return end - base;
}

}  // namespace quelto
