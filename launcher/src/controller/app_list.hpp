// The building blocks of the window's app list. The list shows one group of
// the catalog at a time (Windows programs, Docker projects, Python apps,
// Android apps), narrowed by the category filter and the search, sorted by
// the user's choice and cut into titled sections; the navigation offers the
// groups that have apps and the categories in use; the news strip shows one
// important post; the details and the sets show an app's documents and a
// set's members.
//
// Every block is a pure function of the catalog, the settings and a snapshot
// of the installed apps; the window keeps what they give until one of their
// inputs changes (derived.hpp). The lists are references (AppRefs) into the
// catalog that the caller holds, valid as long as that catalog: the window
// only replaces its catalog between frames (worker events before drawing,
// actions after it). No record is copied.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/datetime.hpp"
#include "core/src/news.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

struct LauncherApp;

// The groups of the app list, in the order the navigation shows them.
enum class AppGroup { Programs = 0, Docker = 1, Python = 2, Android = 3 };
inline constexpr std::array<AppGroup, 4> kAppGroups = {AppGroup::Programs, AppGroup::Docker,
                                                       AppGroup::Python, AppGroup::Android};

// "app" and "launcher": Programs; "docker": Docker; "pypi": Python;
// "android" and "play": Android.
AppGroup group_of_kind(AppKind kind);
// "Programs" (translated), "Docker", "Python", "Android".
std::string group_label(AppGroup group);

using AppRefs = std::vector<const AppEntry*>;
using AppPair = std::pair<AppRefs, AppRefs>;

// One titled section of the list.
struct AppSection {
  std::string title;  // translated
  AppRefs apps;
};
// A category the navigation offers: (id, label).
using CategoryChoice = std::pair<std::string, std::string>;

class SearchIndex;

// What the blocks read of the window: its catalog (none before the first
// one arrives), its settings and a snapshot of the installed apps. The
// window makes one from itself with list_view. With a search index made
// from the same catalog and language, the search reads its folded texts
// instead of folding every app's texts again.
struct ListView {
  const Catalog* catalog = nullptr;
  const Settings* settings = nullptr;
  const InstalledSnapshot* installed = nullptr;
  bool german = false;
  const SearchIndex* search_index = nullptr;
};

// ---- Which apps a group lists ----------------------------------------------

// An app not hidden by the catalog is listed unless the user hid it; one the
// catalog hides only while it is an installed "app" or "launcher" that the
// user did not hide.
bool app_listed_filter(const InstalledSnapshot& installed, const Settings& settings,
                       const AppEntry& app);

// The catalog's `apps` that the Programs group lists, in catalog order:
// never a launcher, never a component whose parent is listed in its place
// (a parent present in the same list, not a launcher, not hidden by the
// catalog), and only apps that pass the listing filter.
AppRefs visible_programs(const std::vector<AppEntry>& apps, const InstalledSnapshot& installed,
                         const Settings& settings);
// The catalog's `packages` of the group's kind (Docker or Python) that pass
// the listing filter.
AppRefs visible_packages_of_kind(const std::vector<AppEntry>& packages, AppGroup group,
                                 const InstalledSnapshot& installed, const Settings& settings);
// The catalog's `android`, `play` and `upcoming` lists, one after the other,
// that pass the listing filter.
AppRefs visible_android_apps(const Catalog& catalog, const InstalledSnapshot& installed,
                             const Settings& settings);
// The listed apps of one group; empty without a catalog.
AppRefs apps_in_group(const ListView& view, AppGroup group);

// The groups to offer among `candidates`, order kept: Programs always, any
// other only when it lists an app.
std::vector<AppGroup> shown_categories(const ListView& view,
                                       const std::vector<AppGroup>& candidates);

// ---- Category filter and search --------------------------------------------

// The texts the search looks at, lower-cased once for a catalog and a UI
// language: for each app of the catalog's lists its name, summaries,
// descriptions, id and tags, and the label of its category. Made when the
// catalog or the language changes, so that a search over thousands of apps
// only looks for the query instead of folding every text again.
class SearchIndex {
 public:
  SearchIndex() = default;
  SearchIndex(const Catalog& catalog, bool german);

  // matches_search for an app of the catalog the index was made from, with
  // the query as given and as search_query folds it; none for an app it
  // does not hold.
  std::optional<bool> matches(const AppEntry& app, std::string_view query,
                              std::string_view folded_query) const;

 private:
  struct Folded {
    // The app's own texts lower-cased, each followed by a NUL character, so
    // that a query without one never matches across two of them.
    std::string fields;
    std::optional<std::string> category;  // the category's label, lower-cased
  };
  const Folded* find(const AppEntry& app) const;

  // For each list of the catalog: where its entries lie and their texts.
  std::array<const AppEntry*, 5> begin_{};
  std::array<size_t, 5> size_{};
  std::array<std::vector<Folded>, 5> folded_{};
};

// The search text as the blocks take it: trimmed of Unicode white space and
// lower-cased with the full Unicode mapping.
std::string search_query(std::string_view search);

// Whether an app matches a query (already trimmed and lower-cased): an empty
// query matches; otherwise the app's own texts (app_matches_query), else the
// label of its category in the UI language, lower-cased.
bool matches_search(const ListView& view, const AppEntry& app, std::string_view query);

// The apps that pass the category filter (the app's trimmed category equals
// it byte for byte; no filter passes all) and then the search, in the given
// order.
AppRefs filter_listed_apps(AppRefs candidates, const ListView& view,
                           const std::optional<std::string>& category, std::string_view query);

// How many listed apps of a group match the query; no category filter.
size_t category_match_count(const ListView& view, AppGroup group, std::string_view query);
// The same over the group's listed apps (apps_in_group) made before.
size_t category_match_count(const ListView& view, const AppRefs& group_apps,
                            std::string_view query);

// "{label} ({count})" for each offered group other than the selected one
// with at least one match, in group order.
std::vector<std::string> other_category_hits(std::vector<AppGroup> shown, AppGroup selected,
                                             const ListView& view, std::string_view query);

// ---- Sections ----------------------------------------------------------------
// Each split gives (the apps that pass its test, the rest), both in the
// order they came.

// Installed: the app's id is a key of the snapshot.
AppPair split_installed(AppRefs apps, const InstalledSnapshot& installed);
// Has a release to offer (the status as for an app without installed record).
AppPair split_installable(AppRefs apps, const Settings& settings);
// In use by its saved package settings.
AppPair split_packages_in_use(AppRefs apps, const Settings& settings);
// Has at least one channel pointer.
AppPair split_released(AppRefs apps);
// Has a channel pointer, or is a store app ("play" with Android settings).
AppPair split_android_available(AppRefs apps);

// The whole list of the selected group as the list panel shows it: the
// group's apps, filtered by category and search, sorted by the settings'
// choice and cut into the group's sections ("Installed", "Not installed",
// "Coming soon"; "In use", "Available", "Coming soon"; "Available", "Coming
// soon"), empty sections included. Empty without a catalog.
std::vector<AppSection> list_sections(const ListView& view, AppGroup group,
                                      const std::optional<std::string>& category,
                                      std::string_view search);
// The same from the group's listed apps (apps_in_group) made before.
std::vector<AppSection> list_sections(const ListView& view, AppGroup group, AppRefs group_apps,
                                      const std::optional<std::string>& category,
                                      std::string_view search);

// ---- Category choices ---------------------------------------------------------

// Each app's category trimmed, empty ones left out, duplicates kept.
std::vector<std::string> app_category_ids(const AppRefs& apps);
// The catalog's categories whose id is among `ids`, in catalog order, with
// their label in the UI language.
std::vector<CategoryChoice> known_categories_in_use(const std::vector<Category>& categories,
                                                    const std::vector<std::string>& ids,
                                                    bool german);
// The ids that no catalog category defines, in the given order.
std::vector<std::string> unknown_category_ids(std::vector<std::string> ids,
                                              const std::vector<Category>& categories);
// The undefined ids as a sorted set: byte order, each once.
std::vector<std::string> collect_id_set(std::vector<std::string> ids, const Catalog& catalog);
// Appends (id, id) for each id, in order.
void append_id_label_pairs(std::vector<CategoryChoice>& choices, std::vector<std::string> ids);
// The category choices of a group: the catalog's categories in use, then
// the undefined ids in name order with themselves as label.
std::vector<CategoryChoice> category_choices(const ListView& view, AppGroup group);
// The same from the group's listed apps (apps_in_group) made before.
std::vector<CategoryChoice> category_choices(const ListView& view, const AppRefs& group_apps);

// How many apps of the catalog's Windows apps name each app as their parent
// (an app naming itself does not count), so that a card looks its count up
// instead of walking the catalog.
using ComponentCounts = std::unordered_map<std::string_view, size_t>;
ComponentCounts component_counts(const Catalog& catalog);

// ---- News strip ---------------------------------------------------------------

// Among `first` (a candidate) and the candidates of `rest` (important, not
// dismissed), the one published last; on equal times the later one.
const NewsPost* newest_important_post(const std::vector<const NewsPost*>& rest,
                                      const NewsPost* first,
                                      const std::vector<std::string>& news_dismissed);
// The post the strip shows at `now`: visible posts, the first candidate and
// newest_important_post over those after it. None without a candidate.
const NewsPost* news_strip_post(const NewsFeed& feed, const DateTime& now,
                                const std::vector<std::string>& news_dismissed);

// ---- Documents and sets ---------------------------------------------------------

// The documents that can be shown: a link alone, or a file alone of a known
// kind (pdf, md, markdown, txt); in `docs` order.
std::vector<const AppDoc*> shown_documents(const std::vector<AppDoc>& docs);
// The first document with that id; the rest are dropped.
std::optional<AppDoc> take_by_id(std::vector<AppDoc> docs, std::string_view id);

// For each id of a set, in set order, the first app of the catalog's `apps`
// with it; unknown ids skipped, repeated ids repeated.
AppRefs resolve_set_members(const std::vector<std::string>& ids, const std::vector<AppEntry>& apps);
// The members not installed that have a release to offer, in member order.
AppRefs missing_set_members(const AppRefs& members, const InstalledSnapshot& installed,
                            const Settings& settings);

// ---- On the window ----------------------------------------------------------
// The blocks as the window's panels call them: over its catalog, settings,
// search text, category filter and selected group, with the window's copy of
// the installed apps, taken from what the window keeps (derived.hpp; the
// references point into the window's catalog).

ListView list_view(const LauncherApp& app, const InstalledSnapshot& installed);
AppRefs apps_in_category(const LauncherApp& app, AppGroup group);
bool matches_search(const LauncherApp& app, const AppEntry& entry, std::string_view query);
// With the window's search text.
size_t category_match_count(const LauncherApp& app, AppGroup group);
std::vector<AppGroup> shown_categories(const LauncherApp& app,
                                       const std::vector<AppGroup>& candidates);
std::vector<std::string> other_category_hits(std::vector<AppGroup> shown, AppGroup selected,
                                             const LauncherApp& app);
// The choices of the selected group.
std::vector<CategoryChoice> category_choices(const LauncherApp& app);
// The category filter after a switch to a group with these choices' ids:
// kept when the new group offers it, else cleared.
std::optional<std::string> category_after_group_switch(const std::optional<std::string>& category,
                                                       const std::vector<std::string>& choice_ids);
// The sections of the selected group with the window's filter and search.
std::vector<AppSection> list_sections(const LauncherApp& app);

}  // namespace kvx
