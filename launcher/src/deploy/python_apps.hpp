// Python apps of the catalog are installed by the user with pip or pipx, not
// by the launcher. These functions look at this PC to learn which of them
// are installed and in which version: one package for the package dialog's
// "Check this PC", all packages at once for the window's background scan.
//
// Both detectors start py, python and pipx and wait for each up to a time
// limit (a minute), so they run on background jobs, never on the UI thread.
// A program that is missing, fails, prints something unexpected or hangs
// simply finds nothing; a hanging one is stopped together with the programs
// it started. No error is ever shown for it.
//
// Package names come from the catalog. They reach pip and pipx only as
// arguments of their own, and only when they are valid PyPI names, so a
// name can never be read as an option or, in a copied command, as shell
// syntax.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/version.hpp"

namespace kvx {

// How long one run of py, python or pipx may take before it is stopped.
inline constexpr std::chrono::milliseconds kPythonToolTimeLimit{60'000};

// A package found on this PC and the tool that knows it: "pip" or "pipx".
struct PythonPackage {
  Version version{};
  std::string method{};
};

// The version of one package on this PC: first "pip show" through "py",
// then through "python", then the venvs of "pipx list --json" whose
// normalised name matches. None when no step finds a version that reads, and
// at once, without running anything, for a name that is not a valid PyPI
// name. Nothing here fails: the error side only exists for the job that
// runs it.
Result<std::optional<PythonPackage>> python_package_version(
    std::string_view name, std::chrono::milliseconds time_limit = kPythonToolTimeLimit);

// Every package on this PC by normalised name: "pip list" through "py" (or
// "python" when "py" fails), then the venvs of "pipx list --json" that pip
// did not list. Empty when nothing was found.
std::map<std::string, Version> detect_python_apps(
    std::chrono::milliseconds time_limit = kPythonToolTimeLimit);

// The requirement that the pip and pipx commands to copy end with: the name,
// or "<name>==<version>" with a chosen version. None when the name is not a
// valid PyPI name (ASCII letters, digits, '.', '_' and '-', starting and
// ending with a letter or digit, at most 100 characters): such a name is
// never shown as a command.
std::optional<std::string> python_package_spec(std::string_view name,
                                               const std::optional<Version>& version);

// A package name in the form that compares equal for every spelling pip
// accepts: trimmed, lower-cased (full Unicode case mapping, one character at
// a time) and every run of '-', '_' and '.' made one '-'.
std::string normalize_python_name(std::string_view name);

}  // namespace kvx
