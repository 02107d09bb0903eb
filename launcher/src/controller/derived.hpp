// What the window derives from its state for the toolbar, the navigation row
// and the app list: the copy of the installed apps, each group's listed apps,
// the groups and categories offered, the sections of the selected group, the
// matches in the other groups, the update-all count, the component counts
// and the folded search texts.
//
// Each piece is made again only when one of its inputs changed (the catalog,
// the settings it reads, the installed apps, the language, the selected
// group, the category filter and the search text), so a frame over thousands
// of apps reuses what the frame before made. What it gives is the same as
// made from scratch with the blocks of app_list.hpp. UI thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

struct LauncherApp;
class SharedState;

// The installed Windows apps of the catalog's `apps` (launchers aside) whose
// offered release is newer than the installed one.
size_t updatable_app_count(const Catalog& catalog, const Settings& settings,
                           const InstalledSnapshot& installed);

// The pieces that depend on the catalog, the installed apps, the settings
// that decide listing and status, and the language.
struct GroupData {
  std::shared_ptr<const InstalledSnapshot> installed{};  // the copy they were made from
  std::array<AppRefs, 4> listed{};                       // apps_in_group, by AppGroup
  std::vector<AppGroup> shown{};                         // shown_categories of every group
  size_t updatable = 0;                                  // updatable_app_count
  ComponentCounts components{};
  std::shared_ptr<const SearchIndex> search{};  // of the same catalog and language
};

// The pieces of the selected group that also depend on the category filter,
// the search text and the sort.
struct ListData {
  std::shared_ptr<const GroupData> groups{};
  std::vector<CategoryChoice> choices{};  // category_choices of the selected group
  std::vector<AppSection> sections{};     // list_sections with the filter and search
  std::vector<std::string> other_hits{};  // other_category_hits with the search
};

// The window's store of these pieces. Every piece is handed out shared, so a
// caller keeps what it was given while a later call makes a newer one.
class DerivedData {
 public:
  // The installed apps as the shared state holds them: copied only when the
  // state may have changed since the last copy, and not at all while the
  // frame holds its copy.
  std::shared_ptr<const InstalledSnapshot> installed(SharedState* state);
  // Counts the copies whose content differed from the one before.
  uint64_t installed_revision() const { return installed_revision_; }
  // The frame takes its copy once at its start and keeps it to its end, so
  // that everything drawn and done in it sees the same installed apps.
  void hold_installed(SharedState* state);
  void release_installed() { held_ = false; }

  std::shared_ptr<const SearchIndex> search_index(const Catalog& catalog, bool german);
  std::shared_ptr<const GroupData> groups(const LauncherApp& app);
  std::shared_ptr<const ListData> list(const LauncherApp& app);

 private:
  // What identifies a catalog without reading its entries: the window only
  // ever replaces its catalog as a whole, which gives its lists new storage.
  struct CatalogKey {
    const Catalog* catalog = nullptr;
    uint64_t revision = 0;
    std::array<const AppEntry*, 5> lists{};
    std::array<size_t, 5> sizes{};
    const Category* categories = nullptr;
    size_t category_count = 0;
    friend bool operator==(const CatalogKey&, const CatalogKey&) = default;
  };
  static CatalogKey catalog_key(const Catalog* catalog);

  // The settings the group pieces read.
  struct ListSettings {
    std::vector<std::string> hidden_apps{};
    bool include_beta = false;
    std::vector<std::string> beta_apps{};
    std::map<std::string, PackageLocal> packages{};
  };
  static bool same_list_settings(const ListSettings& kept, const Settings& now);
  void take_installed(SharedState* state);

  uint64_t installed_seen_ = 0;
  uint64_t installed_revision_ = 0;
  bool held_ = false;
  std::shared_ptr<const InstalledSnapshot> installed_ = std::make_shared<InstalledSnapshot>();

  CatalogKey search_catalog_{};
  bool search_german_ = false;
  std::shared_ptr<const SearchIndex> search_{};

  CatalogKey groups_catalog_{};
  uint64_t groups_installed_ = 0;
  ListSettings groups_settings_{};
  bool groups_german_ = false;
  std::shared_ptr<const GroupData> groups_{};

  AppGroup list_group_ = AppGroup::Programs;
  std::optional<std::string> list_category_{};
  std::string list_search_{};
  SortMode list_sort_ = SortMode::NameAsc;
  std::shared_ptr<const ListData> list_{};
};

// ---- On the window ----------------------------------------------------------

// The window's store, made on first use.
DerivedData& derived_data(const LauncherApp& app);
// The installed apps the frame works with (empty without a shared state).
std::shared_ptr<const InstalledSnapshot> installed_apps(const LauncherApp& app);
// The installed record of an app id; none when it is not installed.
std::optional<InstalledApp> installed_record(const LauncherApp& app, std::string_view app_id);
std::shared_ptr<const GroupData> group_data(const LauncherApp& app);
std::shared_ptr<const ListData> list_data(const LauncherApp& app);

// Holds the frame's copy of the installed apps from its making to its end.
class FrameInstalled {
 public:
  explicit FrameInstalled(LauncherApp& app);
  ~FrameInstalled();
  FrameInstalled(const FrameInstalled&) = delete;
  FrameInstalled& operator=(const FrameInstalled&) = delete;

 private:
  LauncherApp& app_;
};

}  // namespace kvx
