// Python apps of the catalog are installed by the user with pip or pipx, not
// by the launcher. These functions look at this PC to learn which of them
// are installed and in which version: one package for the package dialog's
// "Check this PC", all packages at once for the window's background scan.
//
// Both detectors start py, python and pipx and wait for them without a time
// limit, so they run on background jobs, never on the UI thread. A program
// that is missing, fails or prints something unexpected simply finds
// nothing; no error is ever shown for it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/version.hpp"

namespace kvx {

// A package found on this PC and the tool that knows it: "pip" or "pipx".
struct PythonPackage {
  Version version{};
  std::string method{};
};

// The version of one package on this PC: first "pip show" through "py",
// then through "python", then the venvs of "pipx list --json" whose
// normalised name matches. None when no step finds a version that reads.
// Nothing here fails: the error side only exists for the job that runs it.
Result<std::optional<PythonPackage>> python_package_version(std::string_view name);

// Every package on this PC by normalised name: "pip list" through "py" (or
// "python" when "py" fails), then the venvs of "pipx list --json" that pip
// did not list. Empty when nothing was found.
std::map<std::string, Version> detect_python_apps();

// A package name in the form that compares equal for every spelling pip
// accepts: trimmed, lower-cased (full Unicode case mapping, one character at
// a time) and every run of '-', '_' and '.' made one '-'.
std::string normalize_python_name(std::string_view name);

}  // namespace kvx
