#pragma once
// What every fuzz target shares: a check that ends the run loudly, and a
// reader that takes fixed fields off the front of the input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Not assert: it must hold in release builds and say which property broke.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace kastero::fuzzing {

using Bytes = std::vector<unsigned char>;

// Fields past the end of the input read as zero, so every input is a case.
class InputReader {
 public:
  InputReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8) v |= uint32_t{byte()} << shift;
    return v;
  }
  int32_t i32() {
    const uint32_t v = u32();
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  float f32() {
    const uint32_t v = u32();
    float out;
    std::memcpy(&out, &v, sizeof out);
    return out;
  }
  bool empty() const { return pos_ >= size_; }
  // Everything not yet taken.
  const uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
  std::size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }
  // The next n bytes, fewer where the input ends.
  std::vector<unsigned char> bytes(std::size_t n) {
    if (n > rest_size()) n = rest_size();
    std::vector<unsigned char> out(rest(), rest() + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline uint32_t float_bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace kastero::fuzzing
