/*
 * Reads an environment variable, treating one set to empty as unset.
 */
#include "base/src/env.hpp"

#include <cstdlib>

namespace kvx {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace kvx
