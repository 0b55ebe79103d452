// Replacements for every form of the global operator new and operator delete
// (plain, array, nothrow, sized, aligned), so that each allocation made by
// the library, the simulator or the benchmarks themselves is counted. Memory
// comes from malloc and aligned_alloc and goes back to free.
#include "allocation_counter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Atomic only so that a stray thread (none is expected) could not race on it.
std::atomic<std::uint64_t> allocations{0};

void *TryAllocate(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;  // every allocation gets a distinct address
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  // aligned_alloc wants the size to be a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (rounded < size) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

// What the standard's operator new does: retry through the new handler while
// there is one, else throw.
void *Allocate(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void *p = TryAllocate(size, alignment)) {
      allocations.fetch_add(1, std::memory_order_relaxed);
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void *AllocateNoThrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

std::size_t Alignment(std::align_val_t alignment) {
  return std::max(static_cast<std::size_t>(alignment), sizeof(void *));
}

constexpr std::size_t kDefault = alignof(std::max_align_t);

}  // namespace

namespace qvbench {

std::uint64_t AllocationCount() {
  return allocations.load(std::memory_order_relaxed);
}

}  // namespace qvbench

void *operator new(std::size_t size) {
  return Allocate(size, kDefault);
}
void *operator new[](std::size_t size) {
  return Allocate(size, kDefault);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  return AllocateNoThrow(size, kDefault);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  return AllocateNoThrow(size, kDefault);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, Alignment(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
  return Allocate(size, Alignment(alignment));
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return AllocateNoThrow(size, Alignment(alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
  return AllocateNoThrow(size, Alignment(alignment));
}

void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
  std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
  std::free(p);
}
