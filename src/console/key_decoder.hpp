#pragma once
// Turns the bytes a keyboard sends into the keys the screens expect. Pure:
// the caller feeds bytes as they arrive and reports when a lone Escape has
// waited long enough. Any byte stream is safe to feed.

#include <cstdint>
#include <deque>

namespace kastero {

// Keys come out as 0..255 (CP437), key_other for cursor and function keys
// and for a key typed with Alt (Escape and the key at once), or key_refused
// for a typed character CP437 cannot show (the caller rings the bell and
// waits on).
inline constexpr int key_refused = 0x101;

class KeyDecoder {
 public:
  // Without UTF-8, bytes above 127 are read as Latin-1.
  explicit KeyDecoder(bool utf8) : utf8_(utf8) {}

  void feed(uint8_t byte);
  // The delay after an Escape has passed with nothing more: it was the key.
  void timeout();
  // No more input will come: what is pending is settled now.
  void finish();

  // An Escape is waiting to learn whether a sequence follows it.
  bool escape_pending() const { return state_ == State::escape; }
  bool has_key() const { return !keys_.empty(); }
  int take_key();

 private:
  enum class State { ground, escape, csi, csi_bracket, ss3, utf8 };

  void ground(uint8_t byte);
  void emit(int key);
  void utf8_done();

  bool utf8_;
  State state_ = State::ground;
  bool alt_ = false;  // the key being read came straight after an Escape
  char32_t code_point_ = 0;
  int continuation_left_ = 0;
  char32_t smallest_ = 0;  // below this the sequence was overlong
  std::deque<int> keys_;
};

}  // namespace kastero
