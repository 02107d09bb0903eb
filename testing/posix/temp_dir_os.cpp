/*
 * Makes uniquely named temporary folders and wraps the C environment calls for std::string.
 */
#include "testing/temp_dir_os.hpp"

#include <stdlib.h>
#include <stdexcept>

namespace kvx::testing {

std::filesystem::path make_temp_folder() {
  // mkdtemp replaces the X characters in place, so it needs a writable string, which then holds
  // the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvx-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

std::optional<std::string> get_env(const std::string& name) {
  // A variable set to nothing gives an empty string, not nullopt.
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_env(const std::string& name) {
  ::unsetenv(name.c_str());
}

}  // namespace kvx::testing
