// The build configuration: where the update repository is, which keys may
// sign its files, and where the "Feedback" button leads. Built into the
// executable; a launcher.toml next to the executable or the file named by
// KVX_LAUNCHER_CONFIG takes its place for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"

namespace kvx {

struct BuildConfig {
  std::string repository_url;
  std::vector<std::string> public_keys;
  std::string feedback_url;
  // The Android package id of the maker's own Android launcher app, trimmed;
  // the Android dialog points to the catalog's Android app of that package.
  // Empty: no such app, no pointer.
  std::string android_launcher_package;
  // "embedded", or the path of the file that was read.
  std::string source;
};

// The text of config/launcher.toml, compiled in.
extern const std::string_view kBuiltinConfigText;

// Reads the configuration from KVX_LAUNCHER_CONFIG, else launcher.toml next
// to the running executable, else the built-in text.
Result<BuildConfig> load_build_config();

// The same with the variable's value and the executable's path given.
Result<BuildConfig> load_build_config(const std::optional<std::string>& config_env,
                                      const std::filesystem::path& exe_path);

// Reads a configuration text; `source` goes into the result as it is.
Result<BuildConfig> parse_build_config(std::string_view text, std::string source);

// "invalid public key: {}" with the key error's text.
Error invalid_key_error(const Error& key_error);
// "public key '{}' must be 32 bytes" with the trimmed key.
Error key_length_error(std::string_view trimmed_key);

}  // namespace kvx
