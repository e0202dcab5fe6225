#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> largest{0};
}  // namespace

// In a file of its own, so that no caller sees it inlined beside free().
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Every form that frees with free() is matched by one that takes from
// malloc(): the standard library asks for temporary buffers without throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kastero::testing {

void start_counting_allocations() {
  largest = 0;
  counting = true;
}

std::size_t largest_allocation() {
  counting = false;
  return largest.load();
}

}  // namespace kastero::testing
