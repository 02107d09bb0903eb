// Where fake tools differ between the systems.
#pragma once

#include <filesystem>
#include <string>

namespace kvx::testing {

// The program file name of a tool looked up by `name` on PATH.
std::string tool_file_name(const std::string& name);
// A PATH value: `first`, then `rest` when it is not empty.
std::string path_list(const std::filesystem::path& first, const std::string& rest);

}  // namespace kvx::testing
