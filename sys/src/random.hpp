// The system's secure random source.
#pragma once

#include <cstdint>
#include <span>

#include "base/src/error.hpp"

namespace kvx::sys {

// Fills `out` from the system's random generator (getrandom on Linux,
// BCryptGenRandom on Windows). An error value carries the system's text; the
// bytes are then not to be used.
Status fill_random(std::span<std::uint8_t> out);

// For tests: a replacement for the system source, so that a failing source
// can be simulated.
using RandomSource = Status (*)(std::span<std::uint8_t> out);
// Installs `source` (nullptr restores the system source); gives the source
// that was installed before.
RandomSource set_random_source_for_testing(RandomSource source);

// Installs a source for the life of the object, then puts the earlier one back.
class ScopedRandomSource {
 public:
  explicit ScopedRandomSource(RandomSource source)
      : previous_(set_random_source_for_testing(source)) {}
  ~ScopedRandomSource() { set_random_source_for_testing(previous_); }
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  RandomSource previous_;
};

}  // namespace kvx::sys
