/*
 * Turns a catalog, the settings and the installed apps into what the launcher window lists. The
 * functions over a ListView compute it in stages: apps_in_group picks a group's entries,
 * filter_listed_apps narrows them by category and search, sort_apps orders them and the split
 * functions cut them into sections. Entries travel through these stages as pointers into the
 * catalog, so the catalog must outlive every result that holds them. SearchIndex speeds up the
 * search stage and recognizes an entry by its address, not by its id. The overloads over a
 * LauncherApp take their listed apps, choices and sections from group_data and list_data instead
 * of running the early stages again.
 */
#include "launcher/src/controller/app_list.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_map>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/text_case.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/controller/sort.hpp"

namespace kvx {

namespace {

// Each entry goes to exactly one half in the order it came, so a list sorted before the split
// stays sorted in both halves. The pointers are dereferenced unchecked and must not be null.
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
  // Reached only by a value outside the named kinds. With no default label, a compiler that checks
  // enum switches can point out a kind that was added without a case.
  return AppGroup::Programs;
}

std::string group_label(AppGroup group) {
  switch (group) {
    case AppGroup::Programs:
      // Only this label goes through tr; the other three are the same in every language.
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
  // The user's choice is tested first, so it also removes an app that is installed. After it, an
  // entry the catalog does not hide passes at once. A hidden one needs both the right kind and an
  // installed record: a hidden Docker entry is dropped even if the snapshot holds its id.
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
  // The empty map doubles as the mark for not built yet. That works because a lookup happens only
  // while walking an entry of apps, so the first build adds at least that entry. The keys are
  // views of the ids inside apps, and try_emplace keeps the first entry when an id occurs twice.
  auto find_parent = [&](std::string_view id) -> const AppEntry* {
    if (first_by_id.empty())
      for (const AppEntry& app : apps) first_by_id.try_emplace(app.id, &app);
    auto it = first_by_id.find(id);
    return it == first_by_id.end() ? nullptr : it->second;
  };
  AppRefs out;
  for (const AppEntry& app : apps) {
    // Launchers are skipped before the parent lookup. A component whose parent is missing, is a
    // launcher or is hidden by the catalog falls through to the listing filter and stands as an
    // entry of its own.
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
    // The kind has to agree with the requested group, so calling this with Programs or Android
    // gives an empty list.
    const bool kind_fits = (app.kind == AppKind::Docker && group == AppGroup::Docker) ||
                           (app.kind == AppKind::Pypi && group == AppGroup::Python);
    if (kind_fits && app_listed_filter(installed, settings, app)) out.push_back(&app);
  }
  return out;
}

AppRefs visible_android_apps(const Catalog& catalog, const InstalledSnapshot& installed,
                             const Settings& settings) {
  // The lists are joined without removing duplicates: an id present in two of them is listed
  // twice, as two different entries.
  AppRefs out;
  for (const auto* list : {&catalog.android, &catalog.play, &catalog.upcoming})
    for (const AppEntry& app : *list)
      if (app_listed_filter(installed, settings, app)) out.push_back(&app);
  return out;
}

AppRefs apps_in_group(const ListView& view, AppGroup group) {
  // Only the catalog is tested for null. Once it is set, installed and settings are dereferenced
  // and must be set too.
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
  // Programs passes before apps_in_group runs, so its list is not built just to be tested. For the
  // other groups the whole list is built to learn whether it is empty.
  for (AppGroup group : candidates)
    if (group == AppGroup::Programs || !apps_in_group(view, group).empty()) out.push_back(group);
  return out;
}

// ---- Category filter and search --------------------------------------------

std::string search_query(std::string_view search) {
  // Trimming comes before lower-casing, so "  Docker " becomes "docker" and a search of white
  // space alone becomes empty, which matches every app.
  return unicode_lower(trim_unicode(search));
}

namespace {

// The app's own texts that the search looks at.
template <class Visit>
bool any_search_field(const AppEntry& app, Visit visit) {
  // Visiting stops at the first field for which visit returns true. Both the search and the
  // building of the index go through here, so a field added to this list is searched the same way
  // with and without an index.
  for (std::string_view field :
       {std::string_view(app.name), std::string_view(app.summary),
        std::string_view(app.description), std::string_view(app.summary_de),
        std::string_view(app.description_de), std::string_view(app.id)})
    if (visit(field)) return true;
  for (const std::string& tag : app.tags)
    if (visit(tag)) return true;
  return false;
}

// matches_search with the query folded once by the caller: `folded` is
// search_query(query).
bool matches_folded(const ListView& view, const AppEntry& app, std::string_view query,
                    std::string_view folded) {
  // The index answers first when there is one. It gives no answer for an entry it does not hold or
  // for a query with a NUL character, and then the slower comparison below decides. Both ways have
  // to apply the same rules, or a result would depend on whether an index was present.
  if (query.empty()) return true;
  if (view.search_index)
    if (std::optional<bool> hit = view.search_index->matches(app, query, folded)) return *hit;
  // Reached with a query that is not empty but folds to nothing, such as a single space. It counts
  // as no search, just as in SearchIndex::matches.
  if (folded.empty()) return true;
  if (any_search_field(app,
                       [&](std::string_view field) { return contains_lowered(field, folded); }))
    return true;
  if (!view.catalog) return false;
  // The label is compared with the query as given, not with the folded one, so a caller has to
  // pass a query that is already lower-cased for a category label to match.
  auto label = category_name(*view.catalog, app.category, view.german);
  return label && contains_lowered(*label, query);
}

}  // namespace

// Keeps the address and length of each catalog list beside its folded texts. The index must not be
// used after the catalog is moved, changed or destroyed, because find would then compare against
// stale addresses.
SearchIndex::SearchIndex(const Catalog& catalog, bool german) {
  for (AppList list : kAppLists) {
    const std::vector<AppEntry>& apps = catalog_list(catalog, list);
    const size_t at = static_cast<size_t>(list);
    // The list's enum value is the array index, so each value in kAppLists must stay below the
    // five slots of these arrays.
    begin_[at] = apps.data();
    size_[at] = apps.size();
    folded_[at].reserve(apps.size());
    for (const AppEntry& app : apps) {
      Folded folded;
      // The visitor returns false for each field so that the walk does not stop early. An app
      // named "Foo" with the summary "Bar" gives "foo", NUL, "bar", NUL and so on; the query
      // "foob" therefore finds nothing across the border.
      any_search_field(app, [&](std::string_view field) {
        folded.fields += unicode_lower(field);
        folded.fields += '\0';
        return false;
      });
      if (auto label = category_name(catalog, app.category, german))
        folded.category = unicode_lower(*label);
      // One record is added per entry, in list order and even when its texts are empty. find
      // relies on position n here belonging to entry n of the list.
      folded_[at].push_back(std::move(folded));
    }
  }
}

// Finds the record by position instead of searching ids. If a list of 3 entries starts at address
// 1000 and an entry takes 400 bytes, the list covers 1000 up to but not including 2200, and an app
// at 1800 gives (1800 - 1000) / 400 = 2. A copy of an entry lies outside every range and gives
// null, even though its id is the same.
const SearchIndex::Folded* SearchIndex::find(const AppEntry& app) const {
  for (size_t i = 0; i < begin_.size(); ++i) {
    // An empty list has no range to test, and its data pointer may be null.
    if (size_[i] == 0) continue;
    // Compared as addresses: an entry of this list lies between its ends.
    const auto at = reinterpret_cast<std::uintptr_t>(&app);
    const auto first = reinterpret_cast<std::uintptr_t>(begin_[i]);
    if (at < first || at >= first + size_[i] * sizeof(AppEntry)) continue;
    return &folded_[i][(at - first) / sizeof(AppEntry)];
  }
  return nullptr;
}

std::optional<bool> SearchIndex::matches(const AppEntry& app, std::string_view query,
                                         std::string_view folded_query) const {
  const Folded* folded = find(app);
  // A query with a NUL character could match across two texts.
  if (!folded || folded_query.find('\0') != std::string_view::npos) return std::nullopt;
  if (query.empty() || folded_query.empty()) return true;
  if (folded->fields.find(folded_query) != std::string::npos) return true;
  // An app without a category label ends as false here, which is a final answer for the caller and
  // not a request to fall back.
  return folded->category && folded->category->find(query) != std::string::npos;
}

bool matches_search(const ListView& view, const AppEntry& app, std::string_view query) {
  if (query.empty()) return true;
  return matches_folded(view, app, query, search_query(query));
}

// Folds the query once for the whole list rather than once per app. The category filter itself is
// not trimmed here, so it must arrive trimmed; the ids that category_choices offers meet this,
// since they equal an app's trimmed category.
AppRefs filter_listed_apps(AppRefs candidates, const ListView& view,
                           const std::optional<std::string>& category, std::string_view query) {
  const std::string folded = search_query(query);
  AppRefs out;
  for (const AppEntry* app : candidates) {
    // The category first: the search never runs for an app of another one.
    if (category && trim_unicode(app->category) != *category) continue;
    if (!matches_folded(view, *app, query, folded)) continue;
    out.push_back(app);
  }
  return out;
}

size_t category_match_count(const ListView& view, const AppRefs& group_apps,
                            std::string_view query) {
  // Folded once before the loop, as in filter_listed_apps, so both accept the same apps for the
  // same query.
  const std::string folded = search_query(query);
  size_t count = 0;
  for (const AppEntry* app : group_apps)
    if (matches_folded(view, *app, query, folded)) ++count;
  return count;
}

size_t category_match_count(const ListView& view, AppGroup group, std::string_view query) {
  return category_match_count(view, apps_in_group(view, group), query);
}

// Counts ignore the category filter, so a hit may lie in any category of the other group. A group
// with 3 matches gives a text such as "Docker (3)"; one with no match is left out.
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
  return split_by(apps, [&](const AppEntry& app) { return installed.contains(app.id); });
}

AppPair split_installable(AppRefs apps, const Settings& settings) {
  // The null argument stands for no installed record, so the answer does not depend on what is
  // installed. list_sections passes only the apps left over by split_installed.
  return split_by(
      apps, [&](const AppEntry& app) { return has_release_to_offer(settings, app, nullptr); });
}

AppPair split_packages_in_use(AppRefs apps, const Settings& settings) {
  return split_by(apps, [&](const AppEntry& app) { return package_in_use(settings, app.id); });
}

AppPair split_released(AppRefs apps) {
  return split_by(apps, has_channel_pointer);
}

AppPair split_android_available(AppRefs apps) {
  // A Play entry can be available without any channel, provided it has Android settings. Any other
  // kind needs a channel.
  return split_by(apps, [](const AppEntry& app) {
    return has_channel_pointer(app) || (app.kind == AppKind::Play && app.android.has_value());
  });
}

std::vector<AppSection> list_sections(const ListView& view, AppGroup group,
                                      const std::optional<std::string>& category,
                                      std::string_view search) {
  if (!view.catalog) return {};
  return list_sections(view, group, apps_in_group(view, group), category, search);
}

std::vector<AppSection> list_sections(const ListView& view, AppGroup group, AppRefs group_apps,
                                      const std::optional<std::string>& category,
                                      std::string_view search) {
  if (!view.catalog) return {};
  // The order matters: filtering first leaves fewer apps to sort, and sorting once before the
  // splits is enough because each split keeps the order.
  const std::string query = search_query(search);
  AppRefs apps = filter_listed_apps(std::move(group_apps), view, category, query);
  sort_apps(apps, view.settings->sort);
  std::vector<AppSection> sections;
  // Each part is added even when it is empty, so a group has the same number of sections, in the
  // same order, for every search.
  auto add = [&](std::string_view title, AppRefs part) {
    sections.push_back(AppSection{std::string(tr(title)), std::move(part)});
  };
  switch (group) {
    case AppGroup::Programs: {
      // The second split works on the rest of the first, so each app lands in one section. Of 10
      // apps with 4 installed and 5 of the other 6 having a release, the sections hold 4, 5 and 1.
      // An installed app without a release stays under "Installed".
      auto [installed, rest] = split_installed(std::move(apps), *view.installed);
      auto [installable, coming] = split_installable(std::move(rest), *view.settings);
      add("Installed", std::move(installed));
      add("Not installed", std::move(installable));
      add("Coming soon", std::move(coming));
      break;
    }
    case AppGroup::Docker:
    case AppGroup::Python: {
      // Use is tested before release, so a package in use is never shown as "Coming soon", even if
      // it has no channel.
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
  // Walking the categories rather than the ids gives catalog order and offers a category once,
  // however many apps share it.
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
  // The set both sorts and removes duplicates. With "tools" defined by the catalog, the ids
  // "tools", "zeta", "alpha", "zeta" become "alpha", "zeta".
  std::set<std::string> set;
  for (std::string& id : unknown_category_ids(std::move(ids), catalog.categories))
    set.insert(std::move(id));
  return {set.begin(), set.end()};
}

void append_id_label_pairs(std::vector<CategoryChoice>& choices, std::vector<std::string> ids) {
  for (std::string& id : ids) {
    // The label must be copied before the id is moved from in the next statement.
    std::string label = id;
    choices.emplace_back(std::move(id), std::move(label));
  }
}

std::vector<CategoryChoice> category_choices(const ListView& view, AppGroup group) {
  if (!view.catalog) return {};
  return category_choices(view, apps_in_group(view, group));
}

std::vector<CategoryChoice> category_choices(const ListView& view, const AppRefs& group_apps) {
  if (!view.catalog) return {};
  std::vector<std::string> ids = app_category_ids(group_apps);
  std::vector<CategoryChoice> choices =
      known_categories_in_use(view.catalog->categories, ids, view.german);
  std::vector<std::string> unknown = collect_id_set(std::move(ids), *view.catalog);
  sort_category_ids(unknown);
  append_id_label_pairs(choices, std::move(unknown));
  return choices;
}

ComponentCounts component_counts(const Catalog& catalog) {
  // The keys are views of the parent texts inside the catalog, so the counts must not outlive it.
  // A parent id that no entry has is counted as well.
  ComponentCounts counts;
  for (const AppEntry& app : catalog.apps)
    if (app.parent && *app.parent != app.id) ++counts[*app.parent];
  return counts;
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
  // A null first is accepted: the first candidate of rest then takes its place. A given first is
  // not checked against the dismissed ids, so the caller must have done that.
  const NewsPost* kept = first;
  for (const NewsPost* post : rest) {
    if (!is_candidate(*post, news_dismissed)) continue;
    // The kept post stays only if it is strictly later. For times 10, 12, 12, 11 the result is the
    // third post.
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
  // The search above found a post, so first + 1 is at most the end and the range may be empty; the
  // first candidate is then the result.
  return newest_important_post({first + 1, visible.end()}, *first, news_dismissed);
}

// ---- Documents and sets ---------------------------------------------------------

std::vector<const AppDoc*> shown_documents(const std::vector<AppDoc>& docs) {
  std::vector<const AppDoc*> out;
  for (const AppDoc& doc : docs) {
    // A document with both a link and a file fails both tests and is not shown, and neither is one
    // with none of the two.
    const bool link_only = doc.url && !doc.file;
    const bool file_only = doc.file && !doc.url && document_kind_of(doc.file->name).has_value();
    if (link_only || file_only) out.push_back(&doc);
  }
  return out;
}

std::optional<AppDoc> take_by_id(std::vector<AppDoc> docs, std::string_view id) {
  // The list is the function's own copy, so moving out of it leaves the caller's documents alone.
  // The explicit move is needed because doc is a reference to an element, which a return would
  // otherwise copy.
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
  // The view holds the addresses of app's members and of installed and copies none of them, so
  // both must outlive it. No search index is set here; group_view adds one.
  return ListView{app.catalog ? &*app.catalog : nullptr, &app.settings, &installed, is_german()};
}

AppRefs apps_in_category(const LauncherApp& app, AppGroup group) {
  // Returns a copy of the pointer list, so the result stays usable after the shared group data is
  // released, as long as the catalog is there.
  return group_data(app)->listed[static_cast<size_t>(group)];
}

bool matches_search(const LauncherApp& app, const AppEntry& entry, std::string_view query) {
  // Matching never reads the installed apps, so an empty snapshot is enough. It is a local
  // variable because the view keeps its address until the call returns.
  const InstalledSnapshot none;
  return matches_search(list_view(app, none), entry, query);
}

namespace {

// The window's list view over the installed apps and search index that the
// group data was made from.
ListView group_view(const LauncherApp& app, const GroupData& groups) {
  // The view points into groups without owning it, so the caller has to hold the shared pointer
  // for as long as it uses the view. A null search leaves search_index null, and matching then
  // folds the texts itself.
  ListView view = list_view(app, *groups.installed);
  view.search_index = groups.search.get();
  return view;
}

}  // namespace

size_t category_match_count(const LauncherApp& app, AppGroup group) {
  // Held in a named variable so that the view and the listed apps stay alive through the count.
  const std::shared_ptr<const GroupData> groups = group_data(app);
  return category_match_count(group_view(app, *groups), groups->listed[static_cast<size_t>(group)],
                              search_query(app.search));
}

std::vector<AppGroup> shown_categories(const LauncherApp& app,
                                       const std::vector<AppGroup>& candidates) {
  const std::shared_ptr<const GroupData> groups = group_data(app);
  std::vector<AppGroup> out;
  for (AppGroup group : candidates)
    if (group == AppGroup::Programs || !groups->listed[static_cast<size_t>(group)].empty())
      out.push_back(group);
  return out;
}

std::vector<std::string> other_category_hits(std::vector<AppGroup> shown, AppGroup selected,
                                             const LauncherApp& app) {
  std::vector<std::string> out;
  for (AppGroup group : shown) {
    if (group == selected) continue;
    const size_t count = category_match_count(app, group);
    if (count == 0) continue;
    out.push_back(fill_placeholders("{} ({})", group_label(group), std::to_string(count)));
  }
  return out;
}

std::vector<CategoryChoice> category_choices(const LauncherApp& app) {
  return list_data(app)->choices;
}

std::vector<AppSection> list_sections(const LauncherApp& app) {
  return list_data(app)->sections;
}

std::optional<std::string> category_after_group_switch(const std::optional<std::string>& category,
                                                       const std::vector<std::string>& choice_ids) {
  // The ids must be those of the new group. A filter that the new group does not offer would match
  // none of its apps and leave the list empty, so it is cleared.
  if (!category) return std::nullopt;
  if (std::find(choice_ids.begin(), choice_ids.end(), *category) == choice_ids.end())
    return std::nullopt;
  return category;
}

}  // namespace kvx
