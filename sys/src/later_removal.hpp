// Removing the program's own folder, which cannot go while the program runs
// from it: a detached process removes it after this program has ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/src/error.hpp"

namespace kvx::sys {

// Starts a detached process that removes `folder` with all its content (a
// link in its place goes, never what it points to) and then `parent` when it
// is given and empty. The paths reach that process only as data, never as
// part of a command's text, so no name can change what it does; they must be
// absolute. The process lets go of this program's standard handles and
// keeps no folder in use.
//
// When it removes them: on Linux after `wait`, by which this program is
// expected to have ended. On Windows, which keeps a running program's file
// from being removed, once this process has ended, however long that takes
// (the system tells the removal, so `wait` plays no part there).
//
// An error when the process cannot be started, or (Windows) when a path
// holds a character that no Windows path may hold.
Status remove_folder_later(const std::filesystem::path& folder,
                           const std::optional<std::filesystem::path>& parent,
                           std::chrono::milliseconds wait);

}  // namespace kvx::sys
