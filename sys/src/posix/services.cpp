/*
 * Builds the list of services from a text file of names, filled in from the registry and from the
 * running processes the caller passes in. list_services reads and filters the names first, then
 * opens the services key once and looks each name up below it. A name without a key still gives an
 * entry: it shows its own name and counts as not running. A missing file is an empty list, while
 * an unreadable one is an error.
 */
#include "sys/src/services.hpp"

#include "sys/src/environment.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <variant>

#include "sys/src/folders.hpp"
#include "sys/src/registry.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A value of another type, or one that cannot be decoded, counts as absent, so the caller keeps
// its default.
std::optional<std::string> text_value(const RegKey& key, std::string_view name) {
  auto v = key.value(name);
  if (!v || (v->type != RegType::Sz && v->type != RegType::ExpandSz)) return std::nullopt;
  auto data = decode_reg_value(*v);
  if (!data) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*data)) return *s;
  return std::nullopt;
}

}  // namespace

Result<fs::path> services_file() {
  return KVX_TRY(platform_root()) / "services.txt";
}

Result<std::vector<ServiceEntry>> list_services(const std::vector<ProcessEntry>& processes) {
  fs::path file = KVX_TRY(services_file());
  std::error_code ec;
  // The link itself is examined, so a dangling link does not pass for a missing file.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found)
    return std::vector<ServiceEntry>();
  std::ifstream in(file);
  if (!in) return fail(fmt::format("cannot read {}", file.string()));
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view name = trim(line);
    // A backslash would name a key below another service's key.
    if (name.empty() || name[0] == '#' || name.find('\\') != std::string_view::npos) continue;
    // The set drops repeated names while the vector keeps the order of the file.
    if (seen.insert(std::string(name)).second) names.emplace_back(name);
  }
  // getline also stops on a read error, which must not pass for a shorter list.
  if (in.bad()) return fail(fmt::format("cannot read {}", file.string()));

  auto services_key = KVX_TRY(open_key(RegRoot::LocalMachine, kServicesKey));
  std::vector<ServiceEntry> out;
  for (const auto& name : names) {
    ServiceEntry e;
    e.name = name;
    e.display_name = name;
    std::optional<RegKey> key = services_key ? services_key->subkey(name) : std::nullopt;
    if (key) {
      if (auto display = text_value(*key, "DisplayName"); display && !display->empty())
        e.display_name = *display;
      if (auto image = text_value(*key, "ImagePath"))
        if (auto program = service_program(*image))
          for (const auto& p : processes)
            if (p.program && p.program->lexically_normal() == *program) {
              e.pid = p.pid;
              e.running = true;
              break;
            }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kvx::sys
