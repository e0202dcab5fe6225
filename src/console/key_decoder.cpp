#include "console/key_decoder.hpp"

#include "console/keys.hpp"
#include "text/cp437.hpp"

namespace kastero {

namespace {
bool is_final(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}
bool is_parameter_or_intermediate(uint8_t b) {
  return b >= 0x20 && b <= 0x3F;
}
}  // namespace

void KeyDecoder::emit(int key) {
  keys_.push_back(alt_ ? key_other : key);
  alt_ = false;
}

int KeyDecoder::take_key() {
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::ground:
      ground(byte);
      return;
    case State::escape:
      // A key hard on the Escape's heels is Alt held with it: the two are
      // one key, and none a screen answers to. That key may be Escape or a
      // cursor key in turn, so a second Escape waits as the first did.
      if (byte == '[') {
        state_ = State::csi;
      } else if (byte == 'O') {
        state_ = State::ss3;
      } else if (byte == key_escape) {
        if (alt_) {
          emit(key_escape);  // Alt-Escape; this Escape starts afresh
        } else {
          alt_ = true;
        }
      } else {
        alt_ = true;
        state_ = State::ground;
        ground(byte);
      }
      return;
    case State::csi:
    case State::ss3:
      if (byte == '[' && state_ == State::csi) {
        // ESC [ [ x: a function key on the Linux console.
        state_ = State::csi_bracket;
      } else if (is_final(byte)) {
        emit(key_other);
        state_ = State::ground;
      } else if (!is_parameter_or_intermediate(byte)) {
        // A broken sequence: drop it, and the byte starts afresh.
        emit(key_other);
        state_ = State::ground;
        ground(byte);
      }
      return;
    case State::csi_bracket:
      emit(key_other);
      state_ = State::ground;
      if (!is_final(byte)) ground(byte);
      return;
    case State::utf8:
      if ((byte & 0xC0) != 0x80) {
        emit(key_refused);
        state_ = State::ground;
        ground(byte);
        return;
      }
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--continuation_left_ == 0) utf8_done();
      return;
  }
}

void KeyDecoder::ground(uint8_t byte) {
  if (byte == key_escape) {
    state_ = State::escape;
  } else if (byte == '\n') {
    emit(key_enter);
  } else if (byte < 0x80) {
    emit(byte);
  } else if (!utf8_) {
    const auto cp = unicode_to_cp437_high(byte);
    emit(cp ? *cp : key_refused);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    code_point_ = byte & 0x1F;
    continuation_left_ = 1;
    smallest_ = 0x80;
    state_ = State::utf8;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_point_ = byte & 0x0F;
    continuation_left_ = 2;
    smallest_ = 0x800;
    state_ = State::utf8;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_point_ = byte & 0x07;
    continuation_left_ = 3;
    smallest_ = 0x10000;
    state_ = State::utf8;
  } else {
    emit(key_refused);  // a stray continuation or an invalid lead
  }
}

void KeyDecoder::utf8_done() {
  state_ = State::ground;
  const bool valid = code_point_ >= smallest_ && code_point_ <= 0x10FFFF &&
                     !(code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
  const auto cp = valid ? unicode_to_cp437_high(code_point_) : std::nullopt;
  emit(cp ? *cp : key_refused);
}

void KeyDecoder::timeout() {
  if (state_ != State::escape) return;
  emit(key_escape);
  state_ = State::ground;
}

void KeyDecoder::finish() {
  switch (state_) {
    case State::escape:
      emit(key_escape);
      break;
    case State::utf8:
      emit(key_refused);
      break;
    case State::csi:
    case State::csi_bracket:
    case State::ss3:
      emit(key_other);
      break;
    case State::ground:
      break;
  }
  state_ = State::ground;
}

}  // namespace kastero
