// The part of the notification-area icon that both systems share.
#include "sys/src/tray_icon.hpp"

#include "base/src/utf8.hpp"

namespace kvx::sys {

std::string cut_utf16_units(const std::string& text, size_t units) {
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    // An invalid byte reads as U+FFFD, which is also what the bus gets.
    const char32_t cp = decode_utf8(text, i);
    const size_t need = cp >= 0x10000 ? 2 : 1;
    if (used + need > units) break;
    used += need;
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace kvx::sys
