/*
 * Names a tool's file with ".exe" and joins search paths with ";", adding no separator when the
 * rest is empty.
 */
#include "testing/fake_tool_os.hpp"

#include "base/src/path_text.hpp"

namespace kvx::testing {

std::string tool_file_name(const std::string& name) {
  return name + ".exe";
}

std::string path_list(const std::filesystem::path& first, const std::string& rest) {
  return rest.empty() ? path_to_utf8(first) : path_to_utf8(first) + ";" + rest;
}

}  // namespace kvx::testing
