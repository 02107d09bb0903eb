#include "launcher/src/controller/app_list.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/text_case.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/controller/sort.hpp"

namespace kvx {

namespace {

template <class Test>
AppPair split_by(const AppRefs& apps, Test test) {
  AppPair out;
  for (const AppEntry* app : apps) (test(*app) ? out.first : out.second).push_back(app);
  return out;
}

bool has_channel_pointer(const AppEntry& app) {
  return !app.channels.empty();
}

}  // namespace

AppGroup group_of_kind(AppKind kind) {
  switch (kind) {
    case AppKind::App:
    case AppKind::Launcher:
      return AppGroup::Programs;
    case AppKind::Docker:
      return AppGroup::Docker;
    case AppKind::Pypi:
      return AppGroup::Python;
    case AppKind::Android:
    case AppKind::Play:
      return AppGroup::Android;
  }
  return AppGroup::Programs;
}

std::string group_label(AppGroup group) {
  switch (group) {
    case AppGroup::Programs:
      return std::string(tr("Programs"));
    case AppGroup::Docker:
      return "Docker";
    case AppGroup::Python:
      return "Python";
    case AppGroup::Android:
      return "Android";
  }
  return {};
}

// ---- Which apps a group lists ----------------------------------------------

bool app_listed_filter(const InstalledSnapshot& installed, const Settings& settings,
                       const AppEntry& app) {
  if (contains(settings.hidden_apps, app.id)) return false;
  if (!app.hidden) return true;
  if (app.kind != AppKind::App && app.kind != AppKind::Launcher) return false;
  return installed.contains(app.id);
}

AppRefs visible_programs(const std::vector<AppEntry>& apps, const InstalledSnapshot& installed,
                         const Settings& settings) {
  // The first entry per id, built only when a component asks for its parent,
  // so that a catalog of thousands does not scan itself once per component.
  std::unordered_map<std::string_view, const AppEntry*> first_by_id;
  auto find_parent = [&](std::string_view id) -> const AppEntry* {
    if (first_by_id.empty())
      for (const AppEntry& app : apps) first_by_id.try_emplace(app.id, &app);
    auto it = first_by_id.find(id);
    return it == first_by_id.end() ? nullptr : it->second;
  };
  AppRefs out;
  for (const AppEntry& app : apps) {
    if (app.kind == AppKind::Launcher) continue;
    if (app.parent) {
      const AppEntry* parent = find_parent(*app.parent);
      // Shown inside its parent's card; the user's hidden_apps plays no part.
      if (parent && parent->kind != AppKind::Launcher && !parent->hidden) continue;
    }
    if (app_listed_filter(installed, settings, app)) out.push_back(&app);
  }
  return out;
}

AppRefs visible_packages_of_kind(const std::vector<AppEntry>& packages, AppGroup group,
                                 const InstalledSnapshot& installed, const Settings& settings) {
  AppRefs out;
  for (const AppEntry& app : packages) {
    const bool kind_fits = (app.kind == AppKind::Docker && group == AppGroup::Docker) ||
                           (app.kind == AppKind::Pypi && group == AppGroup::Python);
    if (kind_fits && app_listed_filter(installed, settings, app)) out.push_back(&app);
  }
  return out;
}

AppRefs visible_android_apps(const Catalog& catalog, const InstalledSnapshot& installed,
                             const Settings& settings) {
  AppRefs out;
  for (const auto* list : {&catalog.android, &catalog.play, &catalog.upcoming})
    for (const AppEntry& app : *list)
      if (app_listed_filter(installed, settings, app)) out.push_back(&app);
  return out;
}

AppRefs apps_in_group(const ListView& view, AppGroup group) {
  if (!view.catalog) return {};
  const Catalog& catalog = *view.catalog;
  switch (group) {
    case AppGroup::Programs:
      return visible_programs(catalog.apps, *view.installed, *view.settings);
    case AppGroup::Docker:
    case AppGroup::Python:
      return visible_packages_of_kind(catalog.packages, group, *view.installed, *view.settings);
    case AppGroup::Android:
      return visible_android_apps(catalog, *view.installed, *view.settings);
  }
  return {};
}

std::vector<AppGroup> shown_categories(const ListView& view,
                                       const std::vector<AppGroup>& candidates) {
  std::vector<AppGroup> out;
  for (AppGroup group : candidates)
    if (group == AppGroup::Programs || !apps_in_group(view, group).empty()) out.push_back(group);
  return out;
}

// ---- Category filter and search --------------------------------------------

std::string search_query(std::string_view search) {
  return unicode_lower(trim_unicode(search));
}

bool matches_search(const ListView& view, const AppEntry& app, std::string_view query) {
  if (query.empty()) return true;
  if (app_matches_query(app, query)) return true;
  if (!view.catalog) return false;
  auto label = category_name(*view.catalog, app.category, view.german);
  return label && contains_lowered(*label, query);
}

AppRefs filter_listed_apps(AppRefs candidates, const ListView& view,
                           const std::optional<std::string>& category, std::string_view query) {
  AppRefs out;
  for (const AppEntry* app : candidates) {
    // The category first: the search never runs for an app of another one.
    if (category && trim_unicode(app->category) != *category) continue;
    if (!matches_search(view, *app, query)) continue;
    out.push_back(app);
  }
  return out;
}

size_t category_match_count(const ListView& view, AppGroup group, std::string_view query) {
  size_t count = 0;
  for (const AppEntry* app : apps_in_group(view, group))
    if (matches_search(view, *app, query)) ++count;
  return count;
}

std::vector<std::string> other_category_hits(std::vector<AppGroup> shown, AppGroup selected,
                                             const ListView& view, std::string_view query) {
  std::vector<std::string> out;
  for (AppGroup group : shown) {
    if (group == selected) continue;
    const size_t count = category_match_count(view, group, query);
    if (count == 0) continue;
    out.push_back(fill_placeholders("{} ({})", group_label(group), std::to_string(count)));
  }
  return out;
}

// ---- Sections ----------------------------------------------------------------

AppPair split_installed(AppRefs apps, const InstalledSnapshot& installed) {
  return split_by(std::move(apps), [&](const AppEntry& app) { return installed.contains(app.id); });
}

AppPair split_installable(AppRefs apps, const Settings& settings) {
  return split_by(std::move(apps), [&](const AppEntry& app) {
    return has_release_to_offer(settings, app, nullptr);
  });
}

AppPair split_packages_in_use(AppRefs apps, const Settings& settings) {
  return split_by(std::move(apps),
                  [&](const AppEntry& app) { return package_in_use(settings, app.id); });
}

AppPair split_released(AppRefs apps) {
  return split_by(std::move(apps), has_channel_pointer);
}

AppPair split_android_available(AppRefs apps) {
  return split_by(std::move(apps), [](const AppEntry& app) {
    return has_channel_pointer(app) || (app.kind == AppKind::Play && app.android.has_value());
  });
}

std::vector<AppSection> list_sections(const ListView& view, AppGroup group,
                                      const std::optional<std::string>& category,
                                      std::string_view search) {
  if (!view.catalog) return {};
  const std::string query = search_query(search);
  AppRefs apps = filter_listed_apps(apps_in_group(view, group), view, category, query);
  sort_apps(apps, view.settings->sort);
  std::vector<AppSection> sections;
  auto add = [&](std::string_view title, AppRefs part) {
    sections.push_back(AppSection{std::string(tr(title)), std::move(part)});
  };
  switch (group) {
    case AppGroup::Programs: {
      auto [installed, rest] = split_installed(std::move(apps), *view.installed);
      auto [installable, coming] = split_installable(std::move(rest), *view.settings);
      add("Installed", std::move(installed));
      add("Not installed", std::move(installable));
      add("Coming soon", std::move(coming));
      break;
    }
    case AppGroup::Docker:
    case AppGroup::Python: {
      auto [in_use, rest] = split_packages_in_use(std::move(apps), *view.settings);
      auto [released, coming] = split_released(std::move(rest));
      add("In use", std::move(in_use));
      add("Available", std::move(released));
      add("Coming soon", std::move(coming));
      break;
    }
    case AppGroup::Android: {
      auto [available, coming] = split_android_available(std::move(apps));
      add("Available", std::move(available));
      add("Coming soon", std::move(coming));
      break;
    }
  }
  return sections;
}

// ---- Category choices ---------------------------------------------------------

std::vector<std::string> app_category_ids(const AppRefs& apps) {
  std::vector<std::string> ids;
  for (const AppEntry* app : apps) {
    std::string_view id = trim_unicode(app->category);
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

std::vector<CategoryChoice> known_categories_in_use(const std::vector<Category>& categories,
                                                    const std::vector<std::string>& ids,
                                                    bool german) {
  std::vector<CategoryChoice> out;
  for (const Category& category : categories)
    if (contains(ids, category.id)) out.emplace_back(category.id, localized_name(category, german));
  return out;
}

std::vector<std::string> unknown_category_ids(std::vector<std::string> ids,
                                              const std::vector<Category>& categories) {
  std::erase_if(ids, [&](const std::string& id) {
    return std::any_of(categories.begin(), categories.end(),
                       [&](const Category& c) { return c.id == id; });
  });
  return ids;
}

std::vector<std::string> collect_id_set(std::vector<std::string> ids, const Catalog& catalog) {
  std::set<std::string> set;
  for (std::string& id : unknown_category_ids(std::move(ids), catalog.categories))
    set.insert(std::move(id));
  return {set.begin(), set.end()};
}

void append_id_label_pairs(std::vector<CategoryChoice>& choices, std::vector<std::string> ids) {
  for (std::string& id : ids) {
    std::string label = id;
    choices.emplace_back(std::move(id), std::move(label));
  }
}

std::vector<CategoryChoice> category_choices(const ListView& view, AppGroup group) {
  if (!view.catalog) return {};
  std::vector<std::string> ids = app_category_ids(apps_in_group(view, group));
  std::vector<CategoryChoice> choices =
      known_categories_in_use(view.catalog->categories, ids, view.german);
  std::vector<std::string> unknown = collect_id_set(std::move(ids), *view.catalog);
  sort_category_ids(unknown);
  append_id_label_pairs(choices, std::move(unknown));
  return choices;
}

// ---- News strip ---------------------------------------------------------------

namespace {

bool is_candidate(const NewsPost& post, const std::vector<std::string>& dismissed) {
  return post.important && !contains(dismissed, post.id);
}

}  // namespace

const NewsPost* newest_important_post(const std::vector<const NewsPost*>& rest,
                                      const NewsPost* first,
                                      const std::vector<std::string>& news_dismissed) {
  const NewsPost* kept = first;
  for (const NewsPost* post : rest) {
    if (!is_candidate(*post, news_dismissed)) continue;
    if (!kept || !(kept->published_at > post->published_at)) kept = post;
  }
  return kept;
}

const NewsPost* news_strip_post(const NewsFeed& feed, const DateTime& now,
                                const std::vector<std::string>& news_dismissed) {
  std::vector<const NewsPost*> visible = visible_news_posts(feed, now);
  auto first = std::find_if(visible.begin(), visible.end(), [&](const NewsPost* post) {
    return is_candidate(*post, news_dismissed);
  });
  if (first == visible.end()) return nullptr;
  return newest_important_post({first + 1, visible.end()}, *first, news_dismissed);
}

// ---- Documents and sets ---------------------------------------------------------

std::vector<const AppDoc*> shown_documents(const std::vector<AppDoc>& docs) {
  std::vector<const AppDoc*> out;
  for (const AppDoc& doc : docs) {
    const bool link_only = doc.url && !doc.file;
    const bool file_only = doc.file && !doc.url && document_kind_of(doc.file->name).has_value();
    if (link_only || file_only) out.push_back(&doc);
  }
  return out;
}

std::optional<AppDoc> take_by_id(std::vector<AppDoc> docs, std::string_view id) {
  for (AppDoc& doc : docs)
    if (doc.id == id) return std::move(doc);
  return std::nullopt;
}

AppRefs resolve_set_members(const std::vector<std::string>& ids,
                            const std::vector<AppEntry>& apps) {
  AppRefs out;
  for (const std::string& id : ids) {
    auto it = std::find_if(apps.begin(), apps.end(), [&](const AppEntry& a) { return a.id == id; });
    if (it != apps.end()) out.push_back(&*it);
  }
  return out;
}

AppRefs missing_set_members(const AppRefs& members, const InstalledSnapshot& installed,
                            const Settings& settings) {
  AppRefs out;
  for (const AppEntry* app : members)
    if (!installed.contains(app->id) &&
        offered_channel_pointer(*app, wants_beta(settings, app->id)))
      out.push_back(app);
  return out;
}

}  // namespace kvx

// ---- On the window ----------------------------------------------------------

namespace kvx {

ListView list_view(const LauncherApp& app, const InstalledSnapshot& installed) {
  return ListView{app.catalog ? &*app.catalog : nullptr, &app.settings, &installed, is_german()};
}

AppRefs apps_in_category(const LauncherApp& app, AppGroup group) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return apps_in_group(list_view(app, installed), group);
}

bool matches_search(const LauncherApp& app, const AppEntry& entry, std::string_view query) {
  const InstalledSnapshot none;
  return matches_search(list_view(app, none), entry, query);
}

size_t category_match_count(const LauncherApp& app, AppGroup group) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return category_match_count(list_view(app, installed), group, search_query(app.search));
}

std::vector<AppGroup> shown_categories(const LauncherApp& app,
                                       const std::vector<AppGroup>& candidates) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return shown_categories(list_view(app, installed), candidates);
}

std::vector<std::string> other_category_hits(std::vector<AppGroup> shown, AppGroup selected,
                                             const LauncherApp& app) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return other_category_hits(std::move(shown), selected, list_view(app, installed),
                             search_query(app.search));
}

std::vector<CategoryChoice> category_choices(const LauncherApp& app) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return category_choices(list_view(app, installed), app.group);
}

std::vector<AppSection> list_sections(const LauncherApp& app) {
  const InstalledSnapshot installed = snapshot_installed_apps(*app.state);
  return list_sections(list_view(app, installed), app.group, app.category, app.search);
}

}  // namespace kvx
