#pragma once
// The one I/O buffer of a scan or a copy: large and page-aligned, which
// keeps the kernel's copies into it at full speed. Blocks are kept for the
// next scan instead of being given back to the system, so that a lookup
// does not pay for fresh pages each time; only a few are ever kept.

#include <cstddef>
#include <memory>

namespace kastero {

inline constexpr std::size_t io_block_bytes = std::size_t{1} << 18;

struct IoBlockRelease {
  std::size_t size = 0;
  void operator()(unsigned char* block) const;
};
using IoBlock = std::unique_ptr<unsigned char[], IoBlockRelease>;

// At least io_block_bytes, uninitialised: every byte is read into before it
// is used.
IoBlock make_io_block(std::size_t size = io_block_bytes);

}  // namespace kastero
