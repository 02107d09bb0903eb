// The read-only questions the program asks of a loaded catalog and of a
// release list: finding apps, categories, releases and Docker variants,
// choosing the release to offer on a channel, picking the English or German
// text of a field, matching a search query, and the relative paths under
// which the update repository keeps each file.
//
// Everything here is a pure function over borrowed records: lookups give
// pointers into the records they were given (null when nothing matches) and
// never copy or cache. Ids are compared exactly, first match in stored order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/channel.hpp"
#include "core/src/datetime.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"

namespace kvx {

// ---- Finding records ------------------------------------------------------

// The entry of `apps` with that id.
const AppEntry* find_windows_app(const Catalog& catalog, std::string_view id);
// The entry of `packages` with that id.
const AppEntry* find_package_app(const Catalog& catalog, std::string_view id);
// The first entry with that id in `android`, then `play`, then `upcoming`.
const AppEntry* find_android_app(const Catalog& catalog, std::string_view id);
// The first entry with that id in apps, packages, android, play, upcoming.
const AppEntry* find_app(const Catalog& catalog, std::string_view id);
// The entries of `android`, `play` and `upcoming`, one list after the other.
std::vector<const AppEntry*> android_apps(const Catalog& catalog);
const Category* find_category(const Catalog& catalog, std::string_view id);
// The entries whose `parent` is `parent_id`, never the parent itself.
std::vector<const AppEntry*> child_apps(std::span<const AppEntry> apps, std::string_view parent_id);
// The first release whose version equals `version` in every part, build
// metadata included.
const ReleaseInfo* find_release(const ReleaseIndex& index, const Version& version);
const DockerVariant* find_variant(const DockerRelease& release, std::string_view id);
// The first variant marked default, else the first variant.
const DockerVariant* default_variant(const DockerRelease& release);

// ---- Release to offer -----------------------------------------------------

// A channel pointer together with the channel it stands on.
struct ChosenPointer {
  Channel channel = Channel::Stable;
  const ChannelPointer* pointer = nullptr;
};

const ChannelPointer* channel_pointer(const AppEntry& app, Channel channel);
// Without beta the stable pointer. With beta the newest pointer, where a
// later channel wins only with a strictly greater version (stable wins ties).
std::optional<ChosenPointer> newest_channel_pointer(const AppEntry& app, bool include_beta);
// newest_channel_pointer; when that finds nothing, the same with beta, so an
// app published only on beta is still offered.
std::optional<ChosenPointer> offered_channel_pointer(const AppEntry& app, bool include_beta);
// A "play" app is available when it has Android settings; any other app when
// it has a channel pointer.
bool is_available(const AppEntry& app);
// The latest release time among the app's channel pointers.
std::optional<DateTime> latest_release_time(const AppEntry& app);

// ---- Texts ----------------------------------------------------------------

// Both texts trimmed; the German one when German is wanted and it is not
// empty, else the English one when it is not empty, else the German one.
std::string pick_text(std::string_view english, std::string_view german, bool german_wanted);

std::string localized_summary(const AppEntry& app, bool german);
std::string localized_description(const AppEntry& app, bool german);
std::string localized_name(const Category& category, bool german);
std::string localized_name(const AppSet& set, bool german);
std::string localized_description(const AppSet& set, bool german);
std::string localized_name(const DockerVariant& variant, bool german);
std::string localized_description(const DockerVariant& variant, bool german);
std::string localized_release_notes(const ReleaseInfo& release, bool german);
std::string localized_caption(const MediaFile& media, bool german);

// The installer's display name trimmed, else the app's name trimmed.
std::string app_display_name(const AppEntry& app);

// None for a blank id; the category's name in the wanted language when a
// category has the trimmed id; otherwise the trimmed id itself.
std::optional<std::string> category_name(const Catalog& catalog, std::string_view id, bool german);

// Whether the trimmed, lower-cased query is part of the lower-cased name,
// summary, description, German summary, German description, id or a tag.
// A blank query matches every app.
bool app_matches_query(const AppEntry& app, std::string_view query);

// A key for comparing program names whose texts carry versions and
// architectures: the lower-cased alphanumeric pieces of the text, without
// trailing version numbers ("2", "v3") and architecture words ("x64",
// "win32", ...), joined. "Foo App 2.1 x64" gives "fooapp"; a single piece is
// always kept.
std::string strip_version_tokens(std::string_view text);

// The Google Play store page of a "play" app with Android settings.
std::optional<std::string> play_store_link(const AppEntry& app);

// A minimal entry for an app that is installed but no longer in the catalog:
// kind "app", the default accent, silent installs, everything else empty.
AppEntry placeholder_app_entry(std::string_view id, std::string_view name);

// The name of a variant's file inside its bundle: environment templates get
// ".example" appended so that a user's own file survives an update.
std::string bundle_file_name(const DockerVariant& variant, std::string_view file_name);

// ---- Repository paths -----------------------------------------------------
// Relative to the repository address. Ids and file names go in as they are
// (a loaded catalog has been validated), versions in their full text.

inline constexpr std::string_view kCatalogPath = "catalog.json";

// "apps/<id>/releases.json"
std::string releases_path(std::string_view app_id);
// "apps/<id>/<version>/<file>": an installer or APK of a release.
std::string release_file_path(std::string_view app_id, const Version& version,
                              std::string_view file_name);
// "apps/<id>/<version>/docker/<variant>.tar.gz"
std::string docker_bundle_path(std::string_view app_id, const Version& version,
                               std::string_view variant_id);
// "apps/<id>/media/<file>": a screenshot.
std::string media_path(std::string_view app_id, std::string_view file_name);
// "apps/<id>/docs/<document id>/<file>"
std::string document_path(std::string_view app_id, std::string_view doc_id,
                          std::string_view file_name);
// "<path>.sig": the detached signature beside a repository file.
std::string signature_path(std::string_view path);
// The base without trailing '/', one '/', the path without leading '/'.
std::string join_url(std::string_view base, std::string_view path);
// The trimmed server address without trailing '/', then the check's path as
// it is.
std::string version_check_url(std::string_view server, const VersionCheck& check);

}  // namespace kvx
