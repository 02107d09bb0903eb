// Moving an old launcher folder: earlier versions kept their data and their
// installed executable in <base>/Launcher. At start its content moves into
// the data folder, the data folder gets an installed copy, the program's
// registrations point at it, and the old folder goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/src/error.hpp"
#include "launcher/src/foundation/paths.hpp"

namespace kvx {

struct MigrationOutcome {
  std::vector<std::string> messages;  // logged at Info by start-up, in order
  bool moved = false;                 // this process runs from the old folder: hand over to the
                                      // installed copy
};

struct MoveReport {
  std::vector<std::filesystem::path> kept;  // targets that existed already
  size_t moved_count = 0;
};

// How long migrate.lock is awaited, and how often it is tried.
struct MigrationWaits {
  std::chrono::milliseconds lock_wait{30000};
  std::chrono::milliseconds lock_step{100};
};

Result<MigrationOutcome> migrate_old_folder(const Paths& paths, MigrationWaits waits = {});

// Moves one entry: renamed when possible; merged into an existing folder;
// an existing file is kept (the source stays); copied when a rename fails.
Status move_entry(const std::filesystem::path& source, const std::filesystem::path& target,
                  MoveReport& report);

// Makes sure the data folder holds the installed copy of the running
// executable; with `replace`, a copy whose bytes differ is replaced.
Status ensure_installed_copy(const Paths& paths, bool replace);

// Whether a folder is one that an earlier launcher wrote: it holds one of
// the files the launcher keeps there. Nothing else is ever moved or deleted.
bool looks_like_launcher_folder(const std::filesystem::path& folder);

}  // namespace kvx
