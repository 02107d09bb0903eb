/*
 * Keeps what the window derives from the catalog, the settings and the installed apps, in a chain:
 * list() builds on groups(), which builds on installed() and search_index(). Each step compares
 * the inputs stored beside its last result and hands out the same shared pointer while they are
 * equal. A new pointer from groups() in turn makes list() build again. The free functions at the
 * end reach the one store kept on LauncherApp, and a living FrameInstalled pins the installed copy
 * so that calls made meanwhile agree on it.
 */
#include "launcher/src/controller/derived.hpp"

#include <system_error>

#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/foundation/state.hpp"

namespace kvx {

size_t updatable_app_count(const Catalog& catalog, const Settings& settings,
                           const InstalledSnapshot& installed) {
  size_t count = 0;
  for (const AppEntry& entry : catalog.apps) {
    if (entry.kind == AppKind::Launcher) continue;
    // Only an installed app can have an update.
    auto it = installed.find(entry.id);
    if (it == installed.end()) continue;
    // The channel depends on the settings and on the installed record. The comparison is strict:
    // with 1.2.0 installed, an offered 1.2.0 or 1.1.0 adds nothing and 1.3.0 adds one.
    const auto offered =
        offered_channel_pointer(entry, app_wants_beta(settings, entry, &it->second));
    if (offered && offered->pointer->version > it->second.version) ++count;
  }
  return count;
}

// ---- The installed apps -------------------------------------------------------

std::shared_ptr<const InstalledSnapshot> DerivedData::installed(SharedState* state) {
  // While held, the shared state is not even asked, so a change made during the frame shows up
  // only after the release.
  if (!held_) take_installed(state);
  return installed_;
}

void DerivedData::hold_installed(SharedState* state) {
  // Taken before the flag is set and without looking at it, so holding again while already held
  // still refreshes the copy.
  take_installed(state);
  held_ = true;
}

void DerivedData::take_installed(SharedState* state) {
  if (!state) return;
  std::optional<InstalledSnapshot> copy;
  try {
    copy = state->apps_if_changed(installed_seen_);
  } catch (const std::system_error&) {
    return;  // the lock could not be taken: the last copy stays
  }
  // Equal content keeps the old pointer and revision, which spares groups() a rebuild when the
  // state changed but the apps did not.
  if (!copy || *copy == *installed_) return;
  // A new object instead of an overwrite, because GroupData made earlier still shares the old one.
  // The revision must move with it: groups() compares that number, not the content.
  installed_ = std::make_shared<const InstalledSnapshot>(std::move(*copy));
  ++installed_revision_;
}

// ---- Keys ---------------------------------------------------------------------------

DerivedData::CatalogKey DerivedData::catalog_key(const Catalog* catalog) {
  CatalogKey key;
  // No catalog gives the default key, so the result made without a catalog is kept and reused as
  // well.
  if (!catalog) return key;
  key.catalog = catalog;
  key.revision = catalog->revision;
  for (AppList list : kAppLists) {
    const std::vector<AppEntry>& apps = catalog_list(*catalog, list);
    // The enum value is the slot, and both arrays have five. Addresses and sizes are only
    // compared, so an entry edited in place would go unnoticed unless the revision changed too.
    key.lists[static_cast<size_t>(list)] = apps.data();
    key.sizes[static_cast<size_t>(list)] = apps.size();
  }
  key.categories = catalog->categories.data();
  key.category_count = catalog->categories.size();
  return key;
}

// A further setting read by the group pieces must be added to ListSettings, to this comparison and
// to the copy stored at the end of groups(); otherwise changing it would leave old groups on show.
bool DerivedData::same_list_settings(const ListSettings& kept, const Settings& now) {
  return kept.hidden_apps == now.hidden_apps && kept.include_beta == now.include_beta &&
         kept.beta_apps == now.beta_apps && kept.packages == now.packages;
}

// ---- The pieces ---------------------------------------------------------------------

std::shared_ptr<const SearchIndex> DerivedData::search_index(const Catalog& catalog, bool german) {
  const CatalogKey key = catalog_key(&catalog);
  if (!search_ || key != search_catalog_ || german != search_german_) {
    search_ = std::make_shared<const SearchIndex>(catalog, german);
    search_catalog_ = key;
    search_german_ = german;
  }
  return search_;
}

std::shared_ptr<const GroupData> DerivedData::groups(const LauncherApp& app) {
  // Has to come before the comparison below, since this call may raise installed_revision_.
  std::shared_ptr<const InstalledSnapshot> installed = this->installed(app.state.get());
  const Catalog* catalog = app.catalog ? &*app.catalog : nullptr;
  const CatalogKey key = catalog_key(catalog);
  const bool german = is_german();
  if (groups_ && key == groups_catalog_ && installed_revision_ == groups_installed_ &&
      german == groups_german_ && same_list_settings(groups_settings_, app.settings))
    return groups_;

  auto data = std::make_shared<GroupData>();
  data->installed = installed;
  if (catalog) data->search = search_index(*catalog, german);
  const ListView view{catalog, &app.settings, installed.get(), german, data->search.get()};
  for (AppGroup group : kAppGroups)
    data->listed[static_cast<size_t>(group)] = apps_in_group(view, group);
  // Programs is offered even when empty; another group needs at least one listed app.
  for (AppGroup group : kAppGroups)
    if (group == AppGroup::Programs || !data->listed[static_cast<size_t>(group)].empty())
      data->shown.push_back(group);
  if (catalog) {
    data->updatable = updatable_app_count(*catalog, app.settings, *installed);
    data->components = component_counts(*catalog);
  }

  // Stored only once everything is built, so an exception on the way leaves the earlier result
  // with its own inputs.
  groups_ = std::move(data);
  groups_catalog_ = key;
  groups_installed_ = installed_revision_;
  groups_german_ = german;
  groups_settings_ = ListSettings{app.settings.hidden_apps, app.settings.include_beta,
                                  app.settings.beta_apps, app.settings.packages};
  return groups_;
}

std::shared_ptr<const ListData> DerivedData::list(const LauncherApp& app) {
  std::shared_ptr<const GroupData> groups = this->groups(app);
  // The one pointer stands for the catalog, the installed apps, the language and the listing
  // settings. The kept list owns its groups, so their address cannot be reused by a newer object.
  if (list_ && list_->groups == groups && list_group_ == app.group &&
      list_category_ == app.category && list_search_ == app.search &&
      list_sort_ == app.settings.sort)
    return list_;

  auto data = std::make_shared<ListData>();
  data->groups = groups;
  const Catalog* catalog = app.catalog ? &*app.catalog : nullptr;
  // groups_german_ is current here because groups() has just run.
  const ListView view{catalog, &app.settings, groups->installed.get(), groups_german_,
                      groups->search.get()};
  const AppRefs& selected = groups->listed[static_cast<size_t>(app.group)];
  data->choices = category_choices(view, selected);
  data->sections = list_sections(view, app.group, selected, app.category, app.search);
  const std::string query = search_query(app.search);
  for (AppGroup group : groups->shown) {
    if (group == app.group) continue;
    const size_t count =
        category_match_count(view, groups->listed[static_cast<size_t>(group)], query);
    if (count == 0) continue;
    // Three matches in a group labelled "X" give "X (3)"; groups without a match were skipped
    // above.
    data->other_hits.push_back(
        fill_placeholders("{} ({})", group_label(group), std::to_string(count)));
  }

  list_ = std::move(data);
  list_group_ = app.group;
  list_category_ = app.category;
  list_search_ = app.search;
  list_sort_ = app.settings.sort;
  return list_;
}

// ---- On the window ----------------------------------------------------------------

DerivedData& derived_data(const LauncherApp& app) {
  if (!app.derived) app.derived = std::make_shared<DerivedData>();
  return *app.derived;
}

std::shared_ptr<const InstalledSnapshot> installed_apps(const LauncherApp& app) {
  return derived_data(app).installed(app.state.get());
}

std::optional<InstalledApp> installed_record(const LauncherApp& app, std::string_view app_id) {
  // The named pointer keeps the snapshot alive while the iterator is used; the caller gets a copy
  // of the record.
  const std::shared_ptr<const InstalledSnapshot> installed = installed_apps(app);
  auto found = installed->find(std::string(app_id));
  if (found == installed->end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<const GroupData> group_data(const LauncherApp& app) {
  return derived_data(app).groups(app);
}

std::shared_ptr<const ListData> list_data(const LauncherApp& app) {
  return derived_data(app).list(app);
}

FrameInstalled::FrameInstalled(LauncherApp& app) : app_(app) {
  derived_data(app_).hold_installed(app_.state.get());
}

FrameInstalled::~FrameInstalled() {
  // The hold is a flag, not a count: if two of these lived at once, the first to end would release
  // the copy for both.
  derived_data(app_).release_installed();
}

}  // namespace kvx
