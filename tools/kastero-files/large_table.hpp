#pragma once
// A table of plain values too large for the cache, read at random: kept on
// huge pages where the system allows, so that a lookup costs no walk of the
// page tables on top of its cache miss.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace kastero::back_office {

template <class T>
class LargeTable {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  LargeTable() = default;
  // Its values are the caller's to fill in.
  explicit LargeTable(std::size_t size) : size_(size) { allocate(); }
  LargeTable(std::size_t size, const T& value) : size_(size) {
    allocate();
    for (std::size_t i = 0; i < size; ++i) data_[i] = value;
  }
  ~LargeTable() { std::free(data_); }
  LargeTable(LargeTable&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  LargeTable& operator=(LargeTable&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }

  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  void allocate() {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    const std::size_t bytes = (size_ * sizeof(T) + huge_page - 1) / huge_page * huge_page;
    if (bytes == 0) return;
    data_ = static_cast<T*>(std::aligned_alloc(huge_page, bytes));
    if (data_ == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(data_, bytes, MADV_HUGEPAGE);  // a hint; without it the table just works slower
#endif
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kastero::back_office
