/*
 * Decides which running processes and services belong to one app by comparing path texts.
 * resolve_app_folder picks the app's folder, snapshot_processes reads what runs through a cache
 * owned by the caller, and filter_in_folder matches the two; check_app_running chains these three
 * with a fresh cache. Folder and path comparisons work only when both sides went through
 * normalize_path, so the protected folders are stored in that form too.
 */
#include "launcher/src/engine/running_apps.hpp"

#include <algorithm>
#include <variant>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/logger.hpp"
#include "core/src/name_order.hpp"
#include "core/src/text_case.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "sys/src/environment.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/process_list.hpp"
#include "sys/src/registry.hpp"
#include "sys/src/services.hpp"
#include "sys/src/system_folders.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";
// Service paths are read again after this many snapshots.
constexpr uint32_t kServiceRefresh = 30;

// Both texts must be normalized already. The check for a separator right after the folder keeps
// "c:\apps\foobar\x.exe" out of "c:\apps\foo", and a folder does not lie in itself because the
// path has to be longer.
bool lies_in(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '\\';
}

std::string after_last_backslash(std::string_view s) {
  size_t pos = s.rfind('\\');
  return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

// None for each failure on the way: no value, a type other than text, undecodable data or an empty
// program. Variables are expanded before the split, so that split_command sees the real path with
// its blanks and ".exe" ending.
std::optional<fs::path> read_service_path(const std::string& name) {
  auto value = sys::query_value(sys::RegRoot::LocalMachine,
                                std::string(sys::kServicesKey) + "\\" + name, "ImagePath");
  if (!value || !*value) return std::nullopt;
  if ((*value)->type != sys::RegType::Sz && (*value)->type != sys::RegType::ExpandSz)
    return std::nullopt;
  auto data = sys::decode_reg_value(**value);
  if (!data) return std::nullopt;
  const std::string* text = std::get_if<std::string>(&*data);
  if (!text) return std::nullopt;
  std::string program = split_command(sys::expand_environment_strings(*text)).first;
  std::string_view trimmed = trim_unicode(program);
  // normalize_path strips only "\\?\", so a path that kept this other prefix would match no
  // folder.
  if (trimmed.starts_with("\\??\\")) trimmed.remove_prefix(4);
  if (trimmed.empty()) return std::nullopt;
  return path_from_utf8(trimmed);
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(items[i]);
  }
  return out + "]";
}

}  // namespace

// The order matters: once slashes are turned, "//?/" is recognized as a prefix and a trailing '/'
// is removed as well. "C:/Apps/Foo/" becomes "c:\apps\foo", "C:\" becomes "c:", and "/" becomes an
// empty text.
std::string normalize_path(const fs::path& path) {
  std::string text = lossy_utf8(path_to_utf8(path));
  std::replace(text.begin(), text.end(), '/', '\\');
  text = unicode_lower(text);
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

std::set<std::string> collect_protected_folders() {
  std::set<std::string> out;
  auto add = [&](const fs::path& p) {
    if (!p.empty()) out.insert(normalize_path(p));
  };
  using V = sys::FolderVariable;
  for (V variable :
       {V::ProgramFiles, V::ProgramFilesX86, V::ProgramW6432, V::CommonProgramFiles,
        V::CommonProgramFilesX86, V::CommonProgramW6432, V::ProgramData, V::AllUsersProfile,
        V::Public, V::UserProfile, V::AppData, V::LocalAppData, V::Temp, V::Tmp})
    if (auto v = sys::folder_variable(variable)) add(*v);
  // The variable and the system's own answer may name different folders, so both are covered;
  // where they agree, the set merges the duplicates.
  std::vector<fs::path> local_folders;
  if (auto v = sys::folder_variable(V::LocalAppData)) local_folders.push_back(*v);
  if (auto v = sys::local_app_data()) local_folders.push_back(*v);
  for (const auto& local : local_folders)
    for (const char* below : {"Programs", "Temp", "Tarnwick"}) add(local / below);
  if (auto profile = sys::folder_variable(V::UserProfile))
    for (const char* below : {"Desktop", "Documents", "Downloads"}) add(*profile / below);
  // This system's counterparts of the folders above.
  for (const auto& folder : sys::system_folders()) add(folder);
  return out;
}

const std::set<std::string>& protected_folders() {
  // Initialized once, even when several threads call first. Later changes of the environment are
  // not seen here; collect_protected_folders sees them.
  static const std::set<std::string> folders = collect_protected_folders();
  return folders;
}

bool is_safe_app_folder(const fs::path& folder) {
  const std::string n = normalize_path(folder);
  if (n.size() < 4 || n.find('\\') == std::string::npos) return false;
  if (auto root = sys::folder_variable(sys::FolderVariable::SystemRoot)) {
    std::string r = normalize_path(*root);
    // Here everything below the folder is refused too, while a protected folder is refused only on
    // an exact match. The test for empty is needed because a SystemRoot of "/" normalizes to
    // nothing, and lies_in would then accept each path that begins with a backslash.
    if (!r.empty() && (n == r || lies_in(n, r))) return false;
  }
  return !protected_folders().contains(n);
}

AppFolders resolve_app_folder(const std::optional<std::string>& install_location,
                              const std::optional<fs::path>& program) {
  AppFolders out;
  if (install_location && is_safe_app_folder(path_from_utf8(*install_location))) {
    // The folder is kept as given, not normalized; filter_in_folder normalizes it when comparing.
    out.folders.push_back(path_from_utf8(*install_location));
  } else if (program) {
    std::string text = path_to_utf8(*program);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    size_t sep = text.find_last_of("/\\");
    // "/opt/foo/foo.exe" gives "/opt/foo". When that folder is refused, the list stays empty and
    // the app can be recognized by its main program alone.
    if (sep != std::string::npos) {
      fs::path folder = path_from_utf8(text.substr(0, sep));
      if (is_safe_app_folder(folder)) out.folders.push_back(std::move(folder));
    }
  }
  out.main_program = program;
  return out;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  for (auto& p : sys::list_processes())
    out.push_back(
        ProcessInfo{std::move(p.name), p.pid, p.parent_pid, std::nullopt, p.process_group});
  return out;
}

ProcessSnapshot snapshot_processes(SnapshotCache& cache) {
  ProcessSnapshot snap;
  std::vector<sys::ProcessEntry> entries = sys::list_processes();

  // Filled afresh from the current entries and swapped in after the loop, so that ended processes
  // drop out of the cache.
  decltype(cache.process_paths) paths;
  for (const auto& e : entries) {
    ProcessInfo info{e.name, e.pid, e.parent_pid, std::nullopt, e.process_group};
    // The system reuses process ids, so the name is part of the key: another program under an old
    // id does not inherit the earlier path.
    auto key = std::make_pair(e.pid, e.name);
    if (auto it = cache.process_paths.find(key); it != cache.process_paths.end())
      info.program = it->second;
    else if (e.pid != 0)
      info.program = e.program;
    // An unknown path is stored as well, so a process whose path was none is not looked at again
    // while it stays in the cache.
    paths.emplace(std::move(key), info.program);
    snap.processes.push_back(std::move(info));
  }
  cache.process_paths = std::move(paths);

  ++cache.snapshots;
  // Cleared before the services are read, so snapshots 30, 60 and so on read each ImagePath anew
  // and pick up changed ones.
  if (cache.snapshots % kServiceRefresh == 0) cache.service_paths.clear();

  auto services = sys::list_services(entries);
  if (services) {
    std::set<std::string> current;
    for (auto& s : *services) {
      ServiceInfo info{std::move(s.name), std::move(s.display_name), s.pid, s.running,
                       std::nullopt};
      auto it = cache.service_paths.find(info.name);
      // The registry is read only for names not in the cache. A result of none is kept too, until
      // the next clearing.
      if (it == cache.service_paths.end())
        it = cache.service_paths.emplace(info.name, read_service_path(info.name)).first;
      info.program = it->second;
      current.insert(info.name);
      snap.services.push_back(std::move(info));
    }
    // Forgets services that are gone, so one installed again later under the same name has its
    // path read anew.
    std::erase_if(cache.service_paths, [&](const auto& kv) { return !current.contains(kv.first); });
  } else {
    // Without a service list the snapshot still carries the processes, and the next successful
    // listing starts with fresh paths.
    cache.service_paths.clear();
  }
  return snap;
}

FolderMatches filter_in_folder(const ProcessSnapshot& snapshot, const AppFolders& app) {
  FolderMatches out;
  // Nothing to compare with, so nothing matches.
  if (app.folders.empty() && !app.main_program) return out;
  std::vector<std::string> folders;
  for (const auto& f : app.folders) folders.push_back(normalize_path(f));
  std::optional<std::string> main;
  std::string main_file;
  if (app.main_program) {
    main = normalize_path(*app.main_program);
    main_file = after_last_backslash(*main);
  }
  auto in_folders = [&](const std::string& n) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& f) { return lies_in(n, f); });
  };

  // Services come before processes because their process ids must be known by then: a service's
  // process counts neither as the main program nor among the others, even when it runs the main
  // program's file.
  std::set<uint32_t> service_pids;
  for (const auto& s : snapshot.services) {
    if (!s.program) continue;
    std::string n = normalize_path(*s.program);
    if ((main && n == *main) || in_folders(n)) {
      // Process id 0 means that the service has no process and must not hide a real entry.
      if (s.running && s.pid != 0) service_pids.insert(s.pid);
      out.services.push_back(ServiceMatch{s.name, s.display_name, s.running});
    }
  }

  for (const auto& p : snapshot.processes) {
    if (service_pids.contains(p.pid)) continue;
    if (!p.program) {
      // Without a path only the file name is left to compare: "Foo.exe" matches a main program
      // "c:\apps\foo\foo.exe". A process without a path is not listed among the others, as its
      // folder is unknown.
      if (main && unicode_lower(lossy_utf8(p.exe_file)) == main_file) out.main_running = true;
      continue;
    }
    std::string n = normalize_path(*p.program);
    // Tested before the folder, since the main program usually lies inside it and would otherwise
    // be listed among the others too.
    if (main && n == *main)
      out.main_running = true;
    else if (in_folders(n))
      out.others.push_back(p.exe_file);
  }

  // Program names may hold bytes that are not UTF-8; they sort as U+FFFD.
  sort_by_name_ci(out.others, [](const std::string& s) { return lossy_utf8(s); });
  // unique drops only neighbours, so this relies on the sort just before. Of "Foo.exe" and
  // "foo.exe" the first in order stays.
  out.others.erase(std::unique(out.others.begin(), out.others.end(),
                               [](const std::string& a, const std::string& b) {
                                 return ascii_lower(a) == ascii_lower(b);
                               }),
                   out.others.end());
  sort_by_name_ci(out.services, [](const ServiceMatch& s) { return lossy_utf8(s.display_name); });
  return out;
}

bool service_start_type(std::string_view name) {
  auto value = sys::query_value(sys::RegRoot::LocalMachine,
                                std::string(sys::kServicesKey) + "\\" + std::string(name), "Start");
  if (!value || !*value) return false;
  const sys::RegValue& v = **value;
  // The raw size is checked along with the type, so a truncated number counts as not automatic, as
  // do a missing key and a failed read.
  if ((v.type != sys::RegType::Dword && v.type != sys::RegType::DwordBigEndian) ||
      v.data.size() != 4)
    return false;
  auto data = sys::decode_reg_value(v);
  if (!data) return false;
  const uint32_t* number = std::get_if<uint32_t>(&*data);
  return number && *number == 2;
}

Status check_app_running(const AppEntry& app, const InstalledApp* installed) {
  if (!installed) return {};
  std::optional<fs::path> exe;
  if (installed->exe) exe = path_from_utf8(*installed->exe);
  AppFolders folders = resolve_app_folder(installed->install_dir, exe);
  // Settled before the snapshot, which is the costly part. With neither a folder nor a main
  // program there is nothing to look for, and the change is allowed.
  if (app.install.closes_app || (folders.folders.empty() && !folders.main_program)) return {};
  // A fresh cache makes the answer rest on paths read now, not on those of an earlier snapshot.
  SnapshotCache cache;
  FolderMatches matches = filter_in_folder(snapshot_processes(cache), folders);
  if (matches.main_running || !matches.others.empty()) {
    log_info(kEngineTarget, "{} is running (main program: {}, others: {})", app.id,
             matches.main_running, list_form(matches.others));
    return fail(Error::typed(AppInUse{app.name}));
  }
  return {};
}

}  // namespace kvx
