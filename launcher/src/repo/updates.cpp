/*
 * Decides whether one installed app has a release to offer by ruling out one case after another;
 * what is left at the end is returned.
 */
#include "launcher/src/repo/updates.hpp"

#include <algorithm>

namespace kvx {

std::optional<ChosenPointer> due_update(const AppEntry& app, const InstalledApp* record,
                                        const std::optional<Version>& listed_version,
                                        const Settings& settings, const UpdateRules& rules) {
  const Version* installed = listed_version ? &*listed_version
                             : record       ? &record->version
                                            : nullptr;
  if (!installed) return std::nullopt;
  if (record && record->pinned) return std::nullopt;
  if (rules.skip_hidden && std::find(settings.hidden_apps.begin(), settings.hidden_apps.end(),
                                     app.id) != settings.hidden_apps.end())
    return std::nullopt;
  const bool beta = wants_beta(settings, app.id) || (record && record->channel == Channel::Beta);
  auto offered = offered_channel_pointer(app, beta);
  if (!offered) return std::nullopt;
  // The channel is already chosen here, so a pointer without an installer gives none instead of
  // falling back to another release.
  if (rules.needs_installer && !offered->pointer->installer) return std::nullopt;
  // With 1.2.0 installed, an offered 1.2.0 or 1.1.0 gives none and 1.2.1 is due.
  if (!(offered->pointer->version > *installed)) return std::nullopt;
  return offered;
}

}  // namespace kvx
