/*
 * Returns the KVX_VERSION literal, whose static storage callers must not free.
 */
#include "launcher/src/foundation/version.hpp"

namespace kvx {
const char* launcher_version() {
  return KVX_VERSION;
}
}  // namespace kvx
