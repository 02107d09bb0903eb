/*
 * Converts with localtime_r and gmtime_r, which fill the caller's own std::tm; their null return
 * becomes nullopt.
 */
#include "base/src/calendar_time.hpp"

namespace kvx {

std::optional<std::tm> local_calendar_time(std::time_t t) {
  std::tm out{};
  if (!localtime_r(&t, &out)) return std::nullopt;
  return out;
}

std::optional<std::tm> utc_calendar_time(std::time_t t) {
  std::tm out{};
  if (!gmtime_r(&t, &out)) return std::nullopt;
  return out;
}

}  // namespace kvx
