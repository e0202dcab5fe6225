#pragma once
#include <cstdint>
#include <optional>

namespace kastero {

// Asks for an account number on a cleared screen and checks it against
// INITIAL.DAT. Nothing when the operator typed 0 (or no number) or the
// account is not on file (after saying so and a key).
std::optional<int32_t> ask_account_number();

}  // namespace kastero
