// The key decoder on arbitrary byte streams, with the Escape delay running
// out wherever the input says: every key is a character, key_other or
// key_refused; nothing is held back once the delay has passed or input has
// ended; and after any garbage the decoder reads plain text plainly again.
//
// Input: flags (bit 0: UTF-8), a marker byte that stands for "the Escape
// delay ran out here" (0: none); the rest is what the keyboard sent.

#include <vector>

#include "console/key_decoder.hpp"
#include "console/keys.hpp"
#include "fuzz_support.hpp"

namespace kastero::fuzzing {
namespace {

void drain(KeyDecoder& decoder, std::vector<int>& keys) {
  while (decoder.has_key()) {
    const int key = decoder.take_key();
    FUZZ_CHECK((key >= 0 && key <= 255) || key == key_other || key == key_refused);
    FUZZ_CHECK(key != '\n');  // a line feed arrives as Enter
    keys.push_back(key);
  }
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const bool utf8 = (in.byte() & 1) != 0;
  const uint8_t marker = in.byte();
  KeyDecoder decoder(utf8);
  std::vector<int> keys;
  std::size_t fed = 0;
  bool escape_seen = false;
  for (const uint8_t* p = in.rest(); p != in.rest() + in.rest_size(); ++p) {
    if (marker != 0 && *p == marker) {
      const bool pending = decoder.escape_pending();
      const std::size_t before = keys.size();
      decoder.timeout();
      drain(decoder, keys);
      FUZZ_CHECK(!decoder.escape_pending());
      // The delay settles a waiting Escape as one key, and nothing else:
      // Escape, or Alt-Escape when one came straight after another.
      FUZZ_CHECK(keys.size() == before + (pending ? 1 : 0));
      if (pending) FUZZ_CHECK(keys.back() == key_escape || keys.back() == key_other);
      continue;
    }
    decoder.feed(*p);
    ++fed;
    escape_seen = escape_seen || *p == key_escape;
    drain(decoder, keys);
  }
  decoder.finish();
  drain(decoder, keys);
  FUZZ_CHECK(!decoder.escape_pending() && !decoder.has_key());
  // Without Escape or UTF-8 there is nothing to gather: one key a byte;
  // with UTF-8, never more keys than bytes.
  if (!escape_seen) FUZZ_CHECK(utf8 ? keys.size() <= fed : keys.size() == fed);

  // Whatever came before, plain text now reads as itself.
  for (uint8_t c : {uint8_t{'0'}, uint8_t{'Y'}, uint8_t{'\r'}}) {
    decoder.feed(c);
    std::vector<int> after;
    drain(decoder, after);
    FUZZ_CHECK(after.size() == 1 && after[0] == c);
  }
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
