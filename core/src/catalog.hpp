// The catalog model: the records of the signed `catalog.json` — every app
// with its current release per channel, its documents, screenshots and
// version check, the categories and the sets of apps that work together —
// and how its bytes become a Catalog.
//
// Reading follows the strict record rules of json.hpp (see releases.hpp for
// the package records that channel pointers carry). The reader accepts any
// app entry in any of the five app lists; that an entry's kind fixes its
// list is checked by the validation, which uses `app_list_of`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/src/error.hpp"
#include "core/src/channel.hpp"
#include "core/src/datetime.hpp"
#include "core/src/json.hpp"
#include "core/src/releases.hpp"
#include "core/src/version.hpp"

namespace kvx {

// ---- Version checks -------------------------------------------------------

// Where in a server's answer its running version stands. In JSON one object
// whose member "type" names the kind and, beside it, the kind's own member.
struct VersionSource {
  // The answer is JSON; `field` is a dotted path of member names and array
  // positions.
  struct Json {
    std::string field;
    friend bool operator==(const Json&, const Json&) = default;
  };
  // The answer's first non-blank line.
  struct Text {
    friend bool operator==(const Text&, const Text&) = default;
  };
  // The first match of a regular expression in the answer.
  struct Regex {
    std::string pattern;
    friend bool operator==(const Regex&, const Regex&) = default;
  };
  // The value of an HTTP header of the answer.
  struct Header {
    std::string name;
    friend bool operator==(const Header&, const Header&) = default;
  };

  std::variant<Json, Text, Regex, Header> value = Text{};

  friend bool operator==(const VersionSource&, const VersionSource&) = default;
};

// How the version running on the user's server is asked for.
struct VersionCheck {
  std::string path;  // appended to the server's address; starts with "/" when valid
  VersionSource source;

  friend bool operator==(const VersionCheck&, const VersionCheck&) = default;
};

// ---- Documents and screenshots --------------------------------------------

// How a document is presented.
enum class DocKind { Pdf = 0, Markdown = 1, Text = 2, Link = 3 };

// The file of a document in the repository.
struct DocFile {
  std::string name;  // also decides the DocKind
  uint64_t size = 0;
  std::string sha256;

  friend bool operator==(const DocFile&, const DocFile&) = default;
};

// One document of an app: a file of the repository or an external link.
struct AppDoc {
  std::string id;
  std::string title;
  std::string language;  // "de", "en" or empty for any language
  std::optional<DocFile> file;
  std::optional<std::string> url;

  friend bool operator==(const AppDoc&, const AppDoc&) = default;
};

// One screenshot of an app.
struct MediaFile {
  std::string file;  // below the app's media folder
  uint64_t size = 0;
  std::string sha256;
  std::string caption;
  std::string caption_de;

  friend bool operator==(const MediaFile&, const MediaFile&) = default;
};

// The kind of a document file by its name: the text after the last '.',
// compared without regard to ASCII case ("pdf", "md"/"markdown", "txt");
// none for other endings, for a name without a '.' and for one ending in it.
std::optional<DocKind> document_kind_of(std::string_view file_name);

// The kind of a document: by its file's name when it has only a file, Link
// when it has only a link, none when it has both or neither.
std::optional<DocKind> document_kind(const AppDoc& doc);

// ---- Apps -----------------------------------------------------------------

// What sort of app an entry is; the values' order is the file's table order.
enum class AppKind { App = 0, Launcher = 1, Docker = 2, Pypi = 3, Android = 4, Play = 5 };

// An app's current release on one channel.
struct ChannelPointer {
  Version version;
  DateTime released_at;
  std::optional<InstallerFile> installer;
  std::optional<DockerRelease> docker;
  std::optional<ApkFile> apk;

  friend bool operator==(const ChannelPointer&, const ChannelPointer&) = default;
};

// How an app is installed and started. An absent `install` key and an
// empty object give the same record.
struct InstallSettings {
  std::string display_name;  // the name in "Installed apps"; empty: the app's name
  std::string executable;    // relative to the install folder; empty: none given
  // Installers run without their dialogs unless the catalog says otherwise.
  bool silent = true;
  bool closes_app = false;  // the installer closes a running copy by itself

  friend bool operator==(const InstallSettings&, const InstallSettings&) = default;
};

struct AndroidSettings {
  std::string package;

  friend bool operator==(const AndroidSettings&, const AndroidSettings&) = default;
};

struct PypiSettings {
  std::string package;

  friend bool operator==(const PypiSettings&, const PypiSettings&) = default;
};

// The colour an app gets when its entry names none.
inline constexpr std::string_view kDefaultAccent = "#2F7DF6";

// One app of the catalog.
struct AppEntry {
  std::string id;
  std::string name;
  AppKind kind = AppKind::App;
  std::string summary;
  std::string description;
  std::string summary_de;
  std::string description_de;
  std::string category;  // id of a Category; empty: none
  // Only an absent key gives the default; an empty text stays empty.
  std::string accent{kDefaultAccent};
  std::optional<std::string> icon;  // path below the repository address
  std::optional<std::string> website;
  std::optional<std::string> github;
  bool hidden = false;
  InstallSettings install;
  std::map<Channel, ChannelPointer> channels;  // stable first
  std::vector<AppDoc> docs;
  std::vector<std::string> tags;
  std::vector<MediaFile> screenshots;
  std::optional<std::string> parent;  // id of the app this one is a component of
  std::optional<VersionCheck> version_check;
  std::optional<PypiSettings> pypi;
  std::optional<AndroidSettings> android;

  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

struct Category {
  std::string id;
  std::string name;
  std::string name_de;

  friend bool operator==(const Category&, const Category&) = default;
};

// A set of apps that work together.
struct AppSet {
  std::string id;
  std::string name;
  std::string name_de;
  std::string description;
  std::string description_de;
  std::vector<std::string> apps;  // member app ids, in the given order

  friend bool operator==(const AppSet&, const AppSet&) = default;
};

// The whole `catalog.json`.
struct Catalog {
  uint32_t format = 0;
  uint64_t revision = 0;
  DateTime updated_at;
  std::vector<AppEntry> apps;      // kinds "app" and "launcher"
  std::vector<AppEntry> packages;  // kinds "docker" and "pypi"
  std::vector<AppEntry> android;   // kind "android"
  std::vector<AppEntry> play;      // kind "play" with Android settings
  std::vector<AppEntry> upcoming;  // kind "play" without Android settings
  std::vector<Category> categories;
  std::vector<AppSet> sets;

  friend bool operator==(const Catalog&, const Catalog&) = default;
};

// The catalog's five app lists, in the order they are walked.
enum class AppList { Apps = 0, Packages = 1, Android = 2, Play = 3, Upcoming = 4 };
inline constexpr std::array<AppList, 5> kAppLists = {
    AppList::Apps, AppList::Packages, AppList::Android, AppList::Play, AppList::Upcoming};

// The list an entry belongs in by its kind: "app" and "launcher" in apps,
// "docker" and "pypi" in packages, "android" in android, "play" in play
// when it has Android settings and in upcoming when it has none.
AppList app_list_of(const AppEntry& app);

// One of the catalog's app lists.
const std::vector<AppEntry>& catalog_list(const Catalog& catalog, AppList list);

// The key of a list in `catalog.json`: "apps", "packages", "android", "play",
// "upcoming".
std::string_view app_list_name(AppList list);

// "app", "launcher", "docker", "pypi", "android" or "play".
std::string_view app_kind_name(AppKind kind);

// Reads the bytes of a `catalog.json` by the record rules alone: the whole
// catalog, or the reader's error with its line and column.
Result<Catalog> read_catalog(std::string_view bytes);

}  // namespace kvx

namespace kvx::json {

template <>
struct Enum<AppKind> {
  static constexpr std::array<std::pair<std::string_view, AppKind>, 6> values = {
      {{"app", AppKind::App},
       {"launcher", AppKind::Launcher},
       {"docker", AppKind::Docker},
       {"pypi", AppKind::Pypi},
       {"android", AppKind::Android},
       {"play", AppKind::Play}}};
};

// The tag of a source may come after the kind's own member, so the members
// are collected first and read by kind once the object has ended.
template <>
struct Codec<VersionSource> {
  static void read(Reader& r, VersionSource& out);
};

template <>
struct Record<VersionCheck> {
  static constexpr std::string_view name = "VersionCheck";
  static constexpr auto fields = std::make_tuple(required("path", &VersionCheck::path),
                                                 required("source", &VersionCheck::source));
};

template <>
struct Record<DocFile> {
  static constexpr std::string_view name = "DocFile";
  static constexpr auto fields =
      std::make_tuple(required("name", &DocFile::name), required("size", &DocFile::size),
                      required("sha256", &DocFile::sha256));
};

template <>
struct Record<AppDoc> {
  static constexpr std::string_view name = "AppDoc";
  static constexpr auto fields =
      std::make_tuple(required("id", &AppDoc::id), required("title", &AppDoc::title),
                      optional("language", &AppDoc::language), optional("file", &AppDoc::file),
                      optional("url", &AppDoc::url));
};

template <>
struct Record<MediaFile> {
  static constexpr std::string_view name = "MediaFile";
  static constexpr auto fields = std::make_tuple(
      required("file", &MediaFile::file), required("size", &MediaFile::size),
      required("sha256", &MediaFile::sha256), optional("caption", &MediaFile::caption),
      optional("caption_de", &MediaFile::caption_de));
};

template <>
struct Record<ChannelPointer> {
  static constexpr std::string_view name = "ChannelPointer";
  static constexpr auto fields = std::make_tuple(
      required("version", &ChannelPointer::version),
      required("released_at", &ChannelPointer::released_at),
      optional("installer", &ChannelPointer::installer),
      optional("docker", &ChannelPointer::docker), optional("apk", &ChannelPointer::apk));
};

template <>
struct Record<InstallSettings> {
  static constexpr std::string_view name = "InstallSettings";
  static constexpr auto fields =
      std::make_tuple(optional("display_name", &InstallSettings::display_name),
                      optional("executable", &InstallSettings::executable),
                      optional("silent", &InstallSettings::silent),
                      optional("closes_app", &InstallSettings::closes_app));
};

template <>
struct Record<AndroidSettings> {
  static constexpr std::string_view name = "AndroidSettings";
  static constexpr auto fields = std::make_tuple(required("package", &AndroidSettings::package));
};

template <>
struct Record<PypiSettings> {
  static constexpr std::string_view name = "PypiSettings";
  static constexpr auto fields = std::make_tuple(required("package", &PypiSettings::package));
};

template <>
struct Record<AppEntry> {
  static constexpr std::string_view name = "AppEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &AppEntry::id), required("name", &AppEntry::name),
      optional("kind", &AppEntry::kind), optional("summary", &AppEntry::summary),
      optional("description", &AppEntry::description),
      optional("summary_de", &AppEntry::summary_de),
      optional("description_de", &AppEntry::description_de),
      optional("category", &AppEntry::category), optional("accent", &AppEntry::accent),
      optional("icon", &AppEntry::icon), optional("website", &AppEntry::website),
      optional("github", &AppEntry::github), optional("hidden", &AppEntry::hidden),
      optional("install", &AppEntry::install), optional("channels", &AppEntry::channels),
      optional("docs", &AppEntry::docs), optional("tags", &AppEntry::tags),
      optional("screenshots", &AppEntry::screenshots), optional("parent", &AppEntry::parent),
      optional("version_check", &AppEntry::version_check), optional("pypi", &AppEntry::pypi),
      optional("android", &AppEntry::android));
};

template <>
struct Record<Category> {
  static constexpr std::string_view name = "Category";
  static constexpr auto fields =
      std::make_tuple(required("id", &Category::id), required("name", &Category::name),
                      optional("name_de", &Category::name_de));
};

template <>
struct Record<AppSet> {
  static constexpr std::string_view name = "AppSet";
  static constexpr auto fields = std::make_tuple(
      required("id", &AppSet::id), required("name", &AppSet::name),
      optional("name_de", &AppSet::name_de), optional("description", &AppSet::description),
      optional("description_de", &AppSet::description_de), required("apps", &AppSet::apps));
};

template <>
struct Record<Catalog> {
  static constexpr std::string_view name = "Catalog";
  static constexpr auto fields = std::make_tuple(
      required("format", &Catalog::format), required("revision", &Catalog::revision),
      required("updated_at", &Catalog::updated_at), optional("apps", &Catalog::apps),
      optional("packages", &Catalog::packages), optional("android", &Catalog::android),
      optional("play", &Catalog::play), optional("upcoming", &Catalog::upcoming),
      optional("categories", &Catalog::categories), optional("sets", &Catalog::sets));
};

}  // namespace kvx::json
