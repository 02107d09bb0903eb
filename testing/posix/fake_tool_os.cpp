/*
 * Gives tool names and PATH lists their POSIX form.
 */
#include "testing/fake_tool_os.hpp"

namespace kvx::testing {

std::string tool_file_name(const std::string& name) {
  return name;
}

// With an empty `rest` no colon is added, since an empty PATH element means the current folder.
std::string path_list(const std::filesystem::path& first, const std::string& rest) {
  return rest.empty() ? first.string() : first.string() + ":" + rest;
}

}  // namespace kvx::testing
