// The catalog check without a window: which installed apps (and the
// launcher itself) have a newer release in the repository, and which apps of
// the user's watch list can be installed now. Used by "--check-updates" and
// the notification-area helper.
//
// Everything is read fresh (build configuration, repository, state.json and
// the "Installed apps" entries) on the calling thread, and nothing is
// written: no cache file, no state.json, no record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

// One line of the update list.
struct AvailableUpdate {
  std::string name{};  // the app's catalog name; "KVX Launcher" for the launcher
  Version version{};   // the release that would be installed

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

struct HeadlessRefresh {
  std::vector<AvailableUpdate> updates{};  // in catalog order
  // (app id, app name) of watched apps that have something to install now,
  // in the order of the watch list.
  std::vector<std::pair<std::string, std::string>> now_available{};
};

// Errors: the build configuration's, the repository's (unreachable,
// unsigned, invalid; the cached catalog is never used), and "the server
// returned an outdated catalog (revision {} < {})" when the catalog is older
// than the one state.json records.
Result<HeadlessRefresh> refresh_catalog_headless(const Paths& paths, const Settings& settings);

// The updates part of refresh_catalog_headless.
Result<std::vector<AvailableUpdate>> list_available_updates(const Paths& paths,
                                                            const Settings& settings);

// The watched apps (by id, in the list's order) that the catalog now offers:
// found in its apps, packages, then Android, Google Play and upcoming lists;
// a Google Play app is available with its Android settings, any other with
// a release on any channel. Ids the catalog does not hold are left out.
std::vector<std::pair<std::string, std::string>> newly_available_apps(
    const std::vector<std::string>& watch, const Catalog& catalog);

}  // namespace kvx
