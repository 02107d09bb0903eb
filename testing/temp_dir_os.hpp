// What the temporary folders and environment overrides of tests need from
// the platform; one file per platform implements it (posix/, win/).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kvx::testing {

// Creates a fresh folder of this user's only under the system's temporary
// folder, named kvx-test-<something unique>; throws when it cannot.
std::filesystem::path make_temp_folder();
// Reads, sets or removes an environment variable of this process; values
// are UTF-8 text.
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace kvx::testing
