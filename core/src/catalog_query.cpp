/*
 * Answers questions about a catalog that has been read: it finds records, picks the release to
 * offer, chooses texts by language, matches searches and builds repository paths and web
 * addresses. The lookups scan their lists in order and hand out pointers into the caller's
 * records, which hold only while those records live and their lists stay unchanged. The text and
 * path functions return strings of their own. Nothing here keeps state or changes its arguments,
 * so the calls need no order.
 */
#include "core/src/catalog_query.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/counter_url.hpp"
#include "core/src/text_case.hpp"
#include "core/src/unicode_tables.hpp"

namespace kvx {
namespace {

// When an id stands twice in the list, the first entry wins.
const AppEntry* find_in(const std::vector<AppEntry>& list, std::string_view id) {
  for (const AppEntry& app : list)
    if (app.id == id) return &app;
  return nullptr;
}

bool all_ascii_digits(std::string_view s) {
  // `all_of` is true for an empty range, so the empty text has to be ruled out first.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pieces at the end of a program name that say nothing about the program:
// version numbers and architecture words.
bool is_version_token(std::string_view piece) {
  if (all_ascii_digits(piece)) return true;
  // "v2" counts as a version, while "v" alone and "v2b" do not.
  if (piece.size() > 1 && piece[0] == 'v' && all_ascii_digits(piece.substr(1))) return true;
  // Compared exactly, so the piece must already be lower-cased. "x86_64" needs no word of its own:
  // it arrives as the pieces "x86" and "64".
  static constexpr std::string_view kWords[] = {"x64",   "x86",   "amd64", "arm64",  "win64",
                                                "win32", "64bit", "32bit", "version"};
  return std::find(std::begin(kWords), std::end(kWords), piece) != std::end(kWords);
}

}  // namespace

// ---- Finding records ------------------------------------------------------

const AppEntry* find_windows_app(const Catalog& catalog, std::string_view id) {
  // Looks in the `apps` list alone; an entry with this id in another list is not found.
  return find_in(catalog.apps, id);
}

const AppEntry* find_package_app(const Catalog& catalog, std::string_view id) {
  return find_in(catalog.packages, id);
}

const AppEntry* find_android_app(const Catalog& catalog, std::string_view id) {
  // The lists are walked through pointers, so no vector is copied. An id in more than one of them
  // gives the entry of the earliest list.
  for (const auto* list : {&catalog.android, &catalog.play, &catalog.upcoming})
    if (const AppEntry* app = find_in(*list, id)) return app;
  return nullptr;
}

const AppEntry* find_app(const Catalog& catalog, std::string_view id) {
  // Follows the order of kAppLists, so an id that is both in `apps` and in `packages` gives the
  // one in `apps`.
  for (AppList list : kAppLists)
    if (const AppEntry* app = find_in(catalog_list(catalog, list), id)) return app;
  return nullptr;
}

std::vector<const AppEntry*> android_apps(const Catalog& catalog) {
  std::vector<const AppEntry*> out;
  // The sum is the exact final size, so the vector does not grow while it is filled.
  out.reserve(catalog.android.size() + catalog.play.size() + catalog.upcoming.size());
  for (const auto* list : {&catalog.android, &catalog.play, &catalog.upcoming})
    for (const AppEntry& app : *list) out.push_back(&app);
  return out;
}

const Category* find_category(const Catalog& catalog, std::string_view id) {
  for (const Category& c : catalog.categories)
    if (c.id == id) return &c;
  return nullptr;
}

std::vector<const AppEntry*> child_apps(std::span<const AppEntry> apps,
                                        std::string_view parent_id) {
  std::vector<const AppEntry*> out;
  // Gives direct components only. An entry that names itself as its parent is left out, so an app
  // is not listed as its own component.
  for (const AppEntry& app : apps)
    if (app.parent && *app.parent == parent_id && app.id != parent_id) out.push_back(&app);
  return out;
}

const ReleaseInfo* find_release(const ReleaseIndex& index, const Version& version) {
  for (const ReleaseInfo& r : index.releases) {
    const Version& v = r.version;
    // All five parts must agree, the build part too: 1.2.0+1 does not find 1.2.0+2.
    if (v.major == version.major && v.minor == version.minor && v.patch == version.patch &&
        v.pre == version.pre && v.build == version.build)
      return &r;
  }
  return nullptr;
}

const DockerVariant* find_variant(const DockerRelease& release, std::string_view id) {
  for (const DockerVariant& v : release.variants)
    if (v.id == id) return &v;
  return nullptr;
}

const DockerVariant* default_variant(const DockerRelease& release) {
  // If several variants are marked as default, the first one counts.
  for (const DockerVariant& v : release.variants)
    if (v.is_default) return &v;
  // With no mark the first variant stands in, so the result is null only for a release without
  // variants.
  return release.variants.empty() ? nullptr : &release.variants.front();
}

// ---- Release to offer -----------------------------------------------------

const ChannelPointer* channel_pointer(const AppEntry& app, Channel channel) {
  auto it = app.channels.find(channel);
  return it == app.channels.end() ? nullptr : &it->second;
}

std::optional<ChosenPointer> newest_channel_pointer(const AppEntry& app, bool include_beta) {
  // Without betas only the stable channel is looked at; an app that has just other channels gives
  // none here.
  if (!include_beta) {
    const ChannelPointer* stable = channel_pointer(app, Channel::Stable);
    if (!stable) return std::nullopt;
    return ChosenPointer{Channel::Stable, stable};
  }
  // The version decides, not the release date: stable 1.5.0 beats a beta 1.4.0 that came out
  // later.
  std::optional<ChosenPointer> best;
  // The map iterates in channel order, so on equal versions the earlier
  // channel (stable) stays chosen.
  for (const auto& [channel, pointer] : app.channels)
    if (!best || pointer.version > best->pointer->version) best = ChosenPointer{channel, &pointer};
  return best;
}

std::optional<ChosenPointer> offered_channel_pointer(const AppEntry& app, bool include_beta) {
  // An app without a stable release is still offered, from its newest other channel, even when
  // betas are not wanted. The result is empty only when the app has no channel at all.
  if (auto chosen = newest_channel_pointer(app, include_beta)) return chosen;
  return newest_channel_pointer(app, true);
}

bool is_available(const AppEntry& app) {
  // For this kind the Android settings alone decide and the channels are not looked at.
  if (app.kind == AppKind::Play) return app.android.has_value();
  return !app.channels.empty();
}

std::optional<DateTime> latest_release_time(const AppEntry& app) {
  // The latest date over all channels, which need not belong to the highest version; none when
  // there are no channels.
  std::optional<DateTime> latest;
  for (const auto& [channel, pointer] : app.channels)
    if (!latest || pointer.released_at > *latest) latest = pointer.released_at;
  return latest;
}

// ---- Texts ----------------------------------------------------------------

std::string pick_text(std::string_view english, std::string_view german, bool german_wanted) {
  // Trimmed before the choice, so a text of nothing but white space counts as missing.
  std::string_view en = trim_unicode(english);
  std::string_view de = trim_unicode(german);
  if (german_wanted && !de.empty()) return std::string(de);
  if (!en.empty()) return std::string(en);
  // The English text is blank here, so the German one is given even if it was not wanted; it may
  // be empty too.
  return std::string(de);
}

// This and the functions below differ only in the pair of texts they pass on; the fallback between
// the languages is that of pick_text.
std::string localized_summary(const AppEntry& app, bool german) {
  return pick_text(app.summary, app.summary_de, german);
}
std::string localized_description(const AppEntry& app, bool german) {
  return pick_text(app.description, app.description_de, german);
}
std::string localized_name(const Category& category, bool german) {
  return pick_text(category.name, category.name_de, german);
}
std::string localized_name(const AppSet& set, bool german) {
  return pick_text(set.name, set.name_de, german);
}
std::string localized_description(const AppSet& set, bool german) {
  return pick_text(set.description, set.description_de, german);
}
std::string localized_name(const DockerVariant& variant, bool german) {
  return pick_text(variant.name, variant.name_de, german);
}
std::string localized_description(const DockerVariant& variant, bool german) {
  return pick_text(variant.description, variant.description_de, german);
}
std::string localized_release_notes(const ReleaseInfo& release, bool german) {
  return pick_text(release.notes, release.notes_de, german);
}
std::string localized_caption(const MediaFile& media, bool german) {
  return pick_text(media.caption, media.caption_de, german);
}

std::string app_display_name(const AppEntry& app) {
  // A display name of only white space counts as none, and the app's name takes its place.
  std::string_view display = trim_unicode(app.install.display_name);
  if (!display.empty()) return std::string(display);
  return std::string(trim_unicode(app.name));
}

std::optional<std::string> category_name(const Catalog& catalog, std::string_view id, bool german) {
  std::string_view trimmed = trim_unicode(id);
  if (trimmed.empty()) return std::nullopt;
  if (const Category* c = find_category(catalog, trimmed)) return localized_name(*c, german);
  // An id without a Category record is shown as it is: "tools" gives "tools".
  return std::string(trimmed);
}

bool app_matches_query(const AppEntry& app, std::string_view query) {
  // Lower-cased once here, because contains_lowered is given a query that is already in lower
  // case. A blank query matches every app.
  const std::string q = unicode_lower(trim_unicode(query));
  if (q.empty()) return true;
  auto hit = [&](std::string_view field) { return contains_lowered(field, q); };
  // The whole query is tried on one field at a time and is not split into words. Both languages
  // are searched, whichever one is shown.
  for (std::string_view field :
       {std::string_view(app.name), std::string_view(app.summary),
        std::string_view(app.description), std::string_view(app.summary_de),
        std::string_view(app.description_de), std::string_view(app.id)})
    if (hit(field)) return true;
  for (const std::string& tag : app.tags)
    if (hit(tag)) return true;
  return false;
}

// Makes a key for comparing program names: "My App v2.1 (x64)" splits into My, App, v2, 1 and x64,
// loses the last three and gives "myapp".
std::string strip_version_tokens(std::string_view text) {
  // Where the pieces stand; a piece is lower-cased on its own only when it
  // is looked at or kept.
  std::vector<std::pair<size_t, size_t>> pieces;
  size_t pos = 0;
  size_t piece_start = 0;
  auto end_piece = [&](size_t end) {
    // Two separators in a row, or one at the start, leave an empty piece, which is dropped.
    if (end > piece_start) pieces.emplace_back(piece_start, end - piece_start);
  };
  while (pos < text.size()) {
    // Decoding moves `pos` behind the character, so its start is saved: the piece ends there and
    // the next one begins at `pos`. In "a-b" the '-' at 1 closes the piece at 0 and the next
    // starts at 2.
    const size_t at = pos;
    char32_t cp = decode_utf8(text, pos);
    if (!is_alphanumeric(cp)) {
      end_piece(at);
      piece_start = pos;
    }
  }
  // The last piece has no separator behind it to close it.
  end_piece(text.size());
  auto lowered = [&](size_t i) {
    return unicode_lower(text.substr(pieces[i].first, pieces[i].second));
  };
  // Trailing version pieces go; a single piece always stays.
  size_t kept = pieces.size();
  std::optional<std::string> last;  // the last piece kept, lower-cased
  while (kept > 0) {
    last = lowered(kept - 1);
    // Stops at the first piece from the end that is no version, so earlier numbers stay: "7 Zip
    // 24" gives "7zip". The name "2048" is a single piece and is kept.
    if (kept == 1 || !is_version_token(*last)) break;
    --kept;
  }
  std::string key;
  // `last` already holds the final kept piece, so the loop ends before it. Written as `i + 1 <
  // kept` because `kept - 1` would wrap around when the text has no pieces; the key is then empty.
  for (size_t i = 0; i + 1 < kept; ++i) key += lowered(i);
  if (last) key += *last;
  return key;
}

std::optional<std::string> play_store_link(const AppEntry& app) {
  // The same condition under which is_available accepts an app of this kind.
  if (app.kind != AppKind::Play || !app.android) return std::nullopt;
  // The package name comes from the catalog: encoded, it stays the value of
  // "id" and cannot add query keys or leave the store's page.
  return "https://play.google.com/store/apps/details?id=" + percent_encode(app.android->package);
}

// The other fields keep their defaults: the kind is App, and without channels is_available gives
// false.
AppEntry placeholder_app_entry(std::string_view id, std::string_view name) {
  AppEntry entry;
  entry.id = std::string(id);
  entry.name = std::string(name);
  return entry;
}

std::string bundle_file_name(const DockerVariant& variant, std::string_view file_name) {
  // The name must match exactly: with ".env" among the variant's `env_files`, ".env" becomes
  // ".env.example".
  for (const std::string& env : variant.env_files)
    if (env == file_name) return std::string(file_name) + ".example";
  return std::string(file_name);
}

// ---- Repository paths -----------------------------------------------------

std::string releases_path(std::string_view app_id) {
  // This and the paths below have no '/' in front; join_url puts it between the address and the
  // path.
  return fmt::format("apps/{}/releases.json", app_id);
}

std::string release_file_path(std::string_view app_id, const Version& version,
                              std::string_view file_name) {
  return fmt::format("apps/{}/{}/{}", app_id, version.to_string(), file_name);
}

std::string docker_bundle_path(std::string_view app_id, const Version& version,
                               std::string_view variant_id) {
  return fmt::format("apps/{}/{}/docker/{}.tar.gz", app_id, version.to_string(), variant_id);
}

std::string media_path(std::string_view app_id, std::string_view file_name) {
  return fmt::format("apps/{}/media/{}", app_id, file_name);
}

std::string document_path(std::string_view app_id, std::string_view doc_id,
                          std::string_view file_name) {
  return fmt::format("apps/{}/docs/{}/{}", app_id, doc_id, file_name);
}

std::string signature_path(std::string_view path) {
  // Appended to the full name, so "releases.json" gives "releases.json.sig".
  return fmt::format("{}.sig", path);
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Slashes are removed on both sides and one is put back: "base/" and "//apps" give "base/apps".
  // An empty path leaves "base/".
  return fmt::format("{}/{}", without_trailing_slashes(base), path);
}

std::string version_check_url(std::string_view server, const VersionCheck& check) {
  // Trimmed first, since white space at the end would hide the slashes before it. No '/' is added:
  // "host/" with "/version" gives "host/version", but with "version" it gives "hostversion".
  return fmt::format("{}{}", without_trailing_slashes(trim_unicode(server)), check.path);
}

}  // namespace kvx
