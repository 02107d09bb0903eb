#include "testing/temp_dir_os.hpp"

#include <stdlib.h>
#include <atomic>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/src/win/wide.hpp"

namespace kvx::testing {

std::filesystem::path make_temp_folder() {
  // create_directory refuses a name that is taken, so a fresh random name
  // is tried until one is new, as mkdtemp does. The folder lies in the
  // user's own temporary folder, which only the user can read.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        "kvx-test-" + std::to_string(random()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) return base / name;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

// The wide forms, so UTF-8 values stay the same text: _wputenv_s changes
// the C library's copies that getenv and _wgetenv read and the process's
// own environment that child processes inherit. An empty value removes the
// variable there, as Windows has no empty variables.
std::optional<std::string> get_env(const std::string& name) {
  if (const wchar_t* v = ::_wgetenv(win::wide(name).c_str())) return win::utf8(v);
  return std::nullopt;
}

void set_env(const std::string& name, const std::string& value) {
  ::_wputenv_s(win::wide(name).c_str(), win::wide(value).c_str());
}

void unset_env(const std::string& name) {
  ::_wputenv_s(win::wide(name).c_str(), L"");
}

}  // namespace kvx::testing
