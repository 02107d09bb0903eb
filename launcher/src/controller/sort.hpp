// The orders in which the window shows its lists: the app list by the sort
// the user picked in the toolbar, the category ids that the catalog does not
// define, an app's documents (the UI language first) and the versions offered
// for installation (newest first). Every sort is stable: what the order does
// not separate keeps the order in which it arrived, which for apps and
// documents is the catalog's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

// The app orders sort references to catalog records (the list of a frame).

// Name (A–Z): by `name` (not the display name) with name_less_ci.
void sort_by_name_asc(std::vector<const AppEntry*>& apps);
// Name (Z–A): the ascending order reversed as a whole, so equal names come
// in the reverse of their catalog order.
void sort_by_name_desc(std::vector<const AppEntry*>& apps);
// Recently updated: newest latest release time first, over every channel
// whatever the beta choice; apps without any release last.
void sort_recently_updated(std::vector<const AppEntry*>& apps);
// One of the three above, by the settings' choice.
void sort_apps(std::vector<const AppEntry*>& apps, SortMode mode);

// The category ids that no catalog category defines, for the navigation's
// choices: name_less_ci, so ids that differ only in case keep the order they
// came in.
void sort_category_ids(std::vector<std::string>& ids);

// Whether a document is in the UI language: no language given, or exactly
// "de" while German is active and "en" otherwise.
bool document_in_ui_language(const AppDoc& doc, bool german);
// The documents in the UI language first, each part in its given order.
void docs_language_first(std::vector<const AppDoc*>& docs, bool german);

// Newest version first by semantic-version order, build metadata as the last
// tie-break; equal versions keep their order. `version_of` gives the
// Version of an entry.
template <class T, class VersionOf>
void sort_versions_desc(std::vector<T>& entries, VersionOf version_of) {
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const T& a, const T& b) { return version_of(b) < version_of(a); });
}

inline void sort_versions_desc(std::vector<Version>& versions) {
  sort_versions_desc(versions, [](const Version& v) -> const Version& { return v; });
}

}  // namespace kvx
