// The system's generator behind fill_random, one per platform
// (sys/src/posix/random.cpp, sys/src/win/random.cpp).
#pragma once

#include <cstdint>
#include <span>

#include "base/src/error.hpp"

namespace kvx::sys::detail {

// Fills all of `out` from the system's generator, or gives its error.
Status system_random(std::span<std::uint8_t> out);

}  // namespace kvx::sys::detail
