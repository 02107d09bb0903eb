// The C runtime's thread-safe forms on Windows take their arguments the
// other way round and give an error number.
#include "base/src/calendar_time.hpp"

namespace kvx {

std::optional<std::tm> local_calendar_time(std::time_t t) {
  std::tm out{};
  if (localtime_s(&out, &t) != 0) return std::nullopt;
  return out;
}

std::optional<std::tm> utc_calendar_time(std::time_t t) {
  std::tm out{};
  if (gmtime_s(&out, &t) != 0) return std::nullopt;
  return out;
}

}  // namespace kvx
