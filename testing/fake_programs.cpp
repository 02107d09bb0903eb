/*
 * Holds what the fake programs share: quoting, package texts, writing program files and reading
 * logs. A FakeBin puts its folder at the front of this process's PATH through the ScopedEnv it
 * owns, and its add writes files there by way of write_program. The texts passed in are written as
 * they are, so their behaviour is decided by the caller.
 */
#include "testing/fake_programs.hpp"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "base/src/env.hpp"
#include "base/src/path_text.hpp"

namespace kvx::testing {
namespace fs = std::filesystem;

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
    // quote added and the text reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string fake_msi_package(const FakeEntry& e) {
  // The root and key lines are written even when their values are empty; the named values follow
  // only when they have text.
  std::string out = "root=" + e.root + "\nkey=" + e.key_path() + "\n";
  const std::pair<const char*, const std::string*> values[] = {
      {"DisplayName", &e.display_name},         {"DisplayVersion", &e.display_version},
      {"InstallLocation", &e.install_location}, {"DisplayIcon", &e.display_icon},
      {"UninstallString", &e.uninstall_string}, {"QuietUninstallString", &e.quiet_uninstall_string},
  };
  for (const auto& [name, value] : values)
    if (!value->empty()) out += std::string(name) + "=" + *value + "\n";
  return out;
}

void write_program(const fs::path& path, const std::string& text) {
  write_file(path, text);
  std::error_code ec;
  fs::permissions(path,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) throw std::runtime_error("cannot make " + path_to_utf8(path) + " a program");
}

FakeBin::FakeBin(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
  // The system's separator of PATH's folders: ';' where paths use '\\'.
  const char separator = fs::path::preferred_separator == '\\' ? ';' : ':';
  // With PATH unset, the usual system folders stand in for it, so the shell and its tools can
  // still be found.
  auto old = env_value("PATH");
  path_ = std::make_unique<ScopedEnv>(
      "PATH", path_to_utf8(folder_) + separator + old.value_or("/usr/local/bin:/usr/bin:/bin"));
}

fs::path FakeBin::add(const std::string& name, const std::string& text) const {
  fs::path path = folder_ / name;
  // A name with an extension is kept, as msiexec.exe; docker becomes docker.exe.
  if (fs::path::preferred_separator == '\\' && !path.has_extension()) path += ".exe";
  write_program(path, text);
  return path;
}

std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  // A log that does not exist gives no lines rather than an error, so a program that never ran
  // reads as an empty list.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kvx::testing
