#pragma once
// The largest single allocation made through operator new while counting:
// for a program of its own, which replaces operator new with this.

#include <cstddef>

namespace kastero::testing {

void start_counting_allocations();
// The largest since the start; counting stops.
std::size_t largest_allocation();

}  // namespace kastero::testing
