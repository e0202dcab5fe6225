#pragma once

namespace kastero {

// What a search of a record file found. A missing file has no records; one
// that exists but cannot be read is unreadable, never taken as empty.
enum class Lookup { found, absent, unreadable };

}  // namespace kastero
