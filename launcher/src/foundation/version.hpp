#pragma once

namespace kvx {
// The launcher's own version, "1.7.0".
const char* launcher_version();
}  // namespace kvx
