#include "files/io_block.hpp"

#include <new>

namespace kastero {

namespace {

constexpr std::align_val_t alignment{4096};

// A scan and a copy at the same time need two; a few more for scans nested
// in each other.
class KeptBlocks {
 public:
  ~KeptBlocks() {
    for (std::size_t i = 0; i < count_; ++i) ::operator delete[](blocks_[i], alignment);
    count_ = 0;
  }
  unsigned char* take() { return count_ > 0 ? blocks_[--count_] : nullptr; }
  bool keep(unsigned char* block) {
    if (count_ == capacity) return false;
    blocks_[count_++] = block;
    return true;
  }

 private:
  static constexpr std::size_t capacity = 4;
  unsigned char* blocks_[capacity] = {};
  std::size_t count_ = 0;
};

// One cache a thread: the scans of one thread never wait for another's.
thread_local KeptBlocks kept;

}  // namespace

void IoBlockRelease::operator()(unsigned char* block) const {
  if (size == io_block_bytes && kept.keep(block)) return;
  ::operator delete[](block, alignment);
}

IoBlock make_io_block(std::size_t size) {
  if (size <= io_block_bytes) {
    size = io_block_bytes;
    if (unsigned char* block = kept.take()) return IoBlock(block, {size});
  }
  return IoBlock(static_cast<unsigned char*>(::operator new[](size, alignment)), {size});
}

}  // namespace kastero
