// The calendar fields of a moment as the C library computes them, without
// its shared buffers, so that any thread may ask.
#pragma once

#include <ctime>
#include <optional>

namespace kvx {

// In the user's time zone; none when the system cannot convert the moment
// (far outside the years it knows).
std::optional<std::tm> local_calendar_time(std::time_t t);
// In UTC; none likewise.
std::optional<std::tm> utc_calendar_time(std::time_t t);

}  // namespace kvx
