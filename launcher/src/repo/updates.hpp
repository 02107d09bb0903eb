// Which installed apps have a newer release. One rule serves the update
// list (the "--check-updates" command and the notification-area helper),
// the "--update-all" command and the window's update-all run; where they
// differ, the difference is a named rule.
#pragma once

#include <optional>

#include "core/src/catalog.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"

namespace kvx {

struct UpdateRules {
  // Leave out the apps the user hid. The update list does; an update-all
  // run updates hidden apps all the same.
  bool skip_hidden = false;
  // Only a release with a Windows installer is due. The command line
  // installs from the release it finds; the update list only names it, and
  // the window's job looks a release without one up by its version.
  bool needs_installer = false;
};

// The release that updates an installed app, or none.
//
// `record` is the launcher's record of the app, when there is one;
// `listed_version` the version that "Installed apps" lists for it, when the
// caller looked: the update list does, so that an app installed or updated
// outside the launcher counts with the version it really has, while
// update-all goes by the launcher's records alone. The installed version is
// the listed one, else the record's; with neither the app is not installed.
//
// Nothing is due for a pinned record. Betas are wanted when the settings ask
// for them for the app or the record follows the beta channel; the newest
// release of the wanted channels is taken, and an app published only as a
// beta offers its beta. It is due when its version is greater than the
// installed one (semantic-version order, pre-releases below their release).
std::optional<ChosenPointer> due_update(const AppEntry& app, const InstalledApp* record,
                                        const std::optional<Version>& listed_version,
                                        const Settings& settings, const UpdateRules& rules = {});

}  // namespace kvx
