#include "core/src/name_order.hpp"

namespace kvx {

bool name_less_ci(std::string_view a, std::string_view b) {
  // std::string's order compares bytes as unsigned char: UTF-8 byte order.
  return unicode_lower(a) < unicode_lower(b);
}

}  // namespace kvx
