// The environment on Windows is UTF-16; the C runtime's narrow copy holds
// the code page's bytes, which are not the program's UTF-8 for a name such
// as C:\Users\Jürgen. The wide copy is read and converted instead.
#include "base/src/env.hpp"

#include <cstdlib>

#include "base/src/win/wide.hpp"

namespace kvx {

std::optional<std::string> env_value(const char* name) {
  const wchar_t* v = ::_wgetenv(win::wide(name).c_str());
  if (!v || !*v) return std::nullopt;
  return win::utf8(v);
}

}  // namespace kvx
