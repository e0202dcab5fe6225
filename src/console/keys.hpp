#pragma once
// Keys as the screens see them.

namespace kastero {

// 0..255: a character (CP437). These two lie outside that range, so no
// menu or question ever takes them for one of its keys.
inline constexpr int key_other = 0x100;  // a cursor or function key
inline constexpr int key_end = -1;       // end of input: no key will come

inline constexpr int key_escape = 27;
inline constexpr int key_enter = '\r';

}  // namespace kastero
