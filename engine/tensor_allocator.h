#pragma once

#include <cstddef>

namespace quelto {

// Raw storage for the output tensors of a subdomain. Large requests are mapped directly and
// advised for transparent huge pages: the blocks are tens to hundreds of megabytes, and faulting
// them in 4 KiB pages costs more than writing them. Throws std::bad_alloc.
void* allocate_tensor_storage(std::size_t bytes);
void release_tensor_storage(void* storage, std::size_t bytes);

// Allocator of the blocks' cell vectors. Value-less construction leaves the storage as it is: the
// compute driver writes every cell exactly once, so an identity fill up front would be paid twice.
// CellTensors is an aggregate of floats, so the mapped bytes are its objects (implicit lifetime).
template <typename T>
struct TensorAllocator {
  using value_type = T;

  TensorAllocator() = default;
  template <typename U>
  TensorAllocator(const TensorAllocator<U>&) {}

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_tensor_storage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { release_tensor_storage(p, n * sizeof(T)); }

  template <typename U>
  void construct(U*) {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }

  template <typename U>
  bool operator==(const TensorAllocator<U>&) const {
    return true;
  }
};

}  // namespace quelto
