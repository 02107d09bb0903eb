#include "launcher/src/deploy/python_apps.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "core/src/text_case.hpp"
#include "core/src/validate.hpp"
#include "core/src/version.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/launch.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A long "pip list" or "pipx list" is read whole: a cut-off JSON text would
// read as nothing at all.
constexpr size_t kOutputLimit = size_t{64} << 20;

const std::vector<std::string> kPipShowArgs = {"-m", "pip", "show", "--disable-pip-version-check"};
const std::vector<std::string> kPipListArgs = {
    "-m", "pip", "list", "--format=json", "--disable-pip-version-check", "--no-input"};
const std::vector<std::string> kPipxListArgs = {"list", "--json"};

// The folder the tools run in: the current one, else the home folder.
fs::path run_folder() {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (!ec) return here;
  return sys::profile().value_or(fs::path());
}

// The standard output of a program that started and ended with code 0, as
// text; none otherwise. Standard error is never looked at.
// A tool that hangs is stopped at the time limit and finds nothing.
std::optional<std::string> run_tool(const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds time_limit) {
  auto run = sys::run_in_folder_limited(program, args, run_folder(), time_limit, kOutputLimit);
  if (!run || run->exit_code != 0) return std::nullopt;
  return lossy_utf8(run->out);
}

// The package version a pipx venv records for its main package.
std::optional<Version> venv_version(const Json& venv) {
  static const Json::json_pointer kVersion("/metadata/main_package/package_version");
  try {
    if (!venv.is_object() || !venv.contains(kVersion)) return std::nullopt;
    const Json& value = venv.at(kVersion);
    if (!value.is_string()) return std::nullopt;
    return parse_version_lenient(value.get_ref<const std::string&>());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The "venvs" object of "pipx list --json"; none when pipx fails or prints
// anything else.
std::optional<Json> pipx_venvs(std::chrono::milliseconds time_limit) {
  auto out = run_tool("pipx", kPipxListArgs, time_limit);
  if (!out) return std::nullopt;
  Json doc = Json::parse(*out, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto venvs = doc.find("venvs");
  if (venvs == doc.end() || !venvs->is_object()) return std::nullopt;
  return std::move(*venvs);
}

// The version in "pip show" output: the first "Version:" line decides, and
// one that does not read means this output has none.
std::optional<Version> pip_show_version(std::string_view text) {
  constexpr std::string_view kKey = "Version:";
  for (std::string_view line : split_lines(text))
    if (line.starts_with(kKey))
      return parse_version_lenient(trim_unicode(line.substr(kKey.size())));
  return std::nullopt;
}

bool is_separator(char32_t cp) {
  return cp == U'-' || cp == U'_' || cp == U'.';
}

}  // namespace

Result<std::optional<PythonPackage>> python_package_version(std::string_view name,
                                                            std::chrono::milliseconds time_limit) {
  // A catalog name that is no PyPI name could start with '-' and be read as
  // one of pip's options; no such package can be installed anyway.
  if (!is_valid_pypi_name(name)) return std::optional<PythonPackage>();
  std::vector<std::string> args = kPipShowArgs;
  args.emplace_back(name);
  for (const char* program : {"py", "python"}) {
    auto out = run_tool(program, args, time_limit);
    if (!out) continue;
    if (auto version = pip_show_version(*out)) return PythonPackage{*version, "pip"};
  }

  if (auto venvs = pipx_venvs(time_limit)) {
    const std::string wanted = normalize_python_name(name);
    // nlohmann's objects keep their members in ascending key order.
    for (const auto& [key, venv] : venvs->items()) {
      if (normalize_python_name(key) != wanted) continue;
      if (auto version = venv_version(venv)) return PythonPackage{*version, "pipx"};
    }
  }
  return std::optional<PythonPackage>();
}

std::map<std::string, Version> detect_python_apps(std::chrono::milliseconds time_limit) {
  std::map<std::string, Version> found;
  for (const char* program : {"py", "python"}) {
    auto out = run_tool(program, kPipListArgs, time_limit);
    if (!out) continue;
    Json list = Json::parse(*out, nullptr, false);
    if (!list.is_array()) continue;
    for (const Json& item : list) {
      if (!item.is_object()) continue;
      auto name = item.find("name");
      auto version = item.find("version");
      if (name == item.end() || version == item.end() || !name->is_string() ||
          !version->is_string())
        continue;
      if (auto v = parse_version_lenient(version->get_ref<const std::string&>()))
        found.insert_or_assign(normalize_python_name(name->get_ref<const std::string&>()), *v);
    }
    break;
  }

  if (auto venvs = pipx_venvs(time_limit)) {
    for (const auto& [key, venv] : venvs->items()) {
      // What pip listed wins over pipx.
      if (auto version = venv_version(venv)) found.emplace(normalize_python_name(key), *version);
    }
  }
  return found;
}

std::optional<std::string> python_package_spec(std::string_view name,
                                               const std::optional<Version>& version) {
  if (!is_valid_pypi_name(name)) return std::nullopt;
  if (!version) return std::string(name);
  return fmt::format("{}=={}", name, version->to_string());
}

std::string normalize_python_name(std::string_view name) {
  std::string_view text = trim_unicode(name);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = decode_utf8(text, pos);
    if (is_separator(cp)) {
      if (out.empty() || out.back() != '-') out += '-';
    } else {
      append_lower(out, cp);
    }
  }
  return out;
}

}  // namespace kvx
