// Checks that every record from the update repository passes before the
// program uses it, and the shared checks other modules call: identifiers,
// bounded texts, https links, the format number of repository files and
// package names.
//
// Every check is a pure function over the records it is given: success, or
// the error of the first rule broken, the rules being tried in a fixed order
// so that a user or a log always sees the same first fault. Where a rule
// leans on a shared check (a file name, a relative path, a link, a version
// check, Android settings, a channel pointer), the shared check's error is
// kept as the cause under the rule's own message, so a log line reads e.g.
// "invalid installer name 'a?.exe': name contains characters that are not
// allowed on Windows". Messages are English only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/src/error.hpp"
#include "core/src/catalog.hpp"
#include "core/src/releases.hpp"

namespace kvx {

// ---- Shared checks --------------------------------------------------------

// Ids of apps, categories, sets, documents, news posts and variants: 2 to 48
// bytes of a-z, 0-9 and '-', no '-' at either end, no "--".
bool is_valid_id(std::string_view id);

// The trimmed text has `minimum` to `maximum` characters and the whole text
// holds no control character but CR and LF. Errors: "the <label> must have
// <minimum> to <maximum> characters" when `minimum` is above 0, else "the
// <label> can have at most <maximum> characters".
Status check_text(std::string_view text, std::string_view label, size_t minimum, size_t maximum);

// A link that may be opened or downloaded: "https://", a host, at most 500
// bytes, no white space or control characters. Errors: "links must start
// with https://", "'<link>' is not a valid link".
Status validate_https_link(std::string_view link);

// The only format number of catalog.json, releases.json and news.json this
// program understands.
inline constexpr uint64_t kSupportedFormat = 1;

// The format number of a repository file: kSupportedFormat passes, anything
// else is "<name> uses format <found>, but this program only understands
// format 1 – please update". `name` is the file's name word ("catalog",
// "releases", "news").
Status check_format_version(std::string_view name, uint64_t found);

// 1 to 100 bytes of ASCII letters, digits, '.', '_' and '-', beginning and
// ending with a letter or digit.
bool is_valid_pypi_name(std::string_view name);

// At most 255 bytes; two or more '.'-separated parts, each an ASCII letter
// followed by ASCII letters, digits or '_'.
bool is_valid_android_package(std::string_view name);

// Exe for a name ending in ".exe", Msi for ".msi" (any ASCII case); none
// otherwise.
std::optional<InstallerKind> installer_kind_of(std::string_view file_name);

// Whether a name ends in ".png", ".jpg" or ".jpeg" (any ASCII case).
bool is_screenshot_name(std::string_view file_name);

// ---- Whole repository files -----------------------------------------------

// Reads catalog.json (read_catalog) and validates it (validate_catalog): the
// whole catalog or an error. A reading error comes as "catalog.json is not
// valid" over the reader's message; a validation error comes as it is.
Result<Catalog> parse_catalog(std::string_view bytes);

// The format, then every app of the five lists in their walking order (a
// valid id, new among all five lists, in the list of its kind, then
// validate_app), then the categories and the sets, each id new among its
// kind.
Status validate_catalog(const Catalog& catalog);

// Reads a releases.json (read_release_index): "releases.json is not valid"
// over a reading error; then the format and, release by release, its
// installer, Docker part and APK, of which a release may carry at most one.
// The app id, channels, dates and notes are not judged here.
Result<ReleaseIndex> parse_release_index(std::string_view bytes);

// ---- Records --------------------------------------------------------------

// One app of the catalog: its channel pointers, program path, tags,
// screenshots, parent, version check, Python and Android settings. Names,
// texts, links and documents are not judged here; documents are checked when
// they are opened.
Status validate_app(const AppEntry& app);

// Which release files a channel pointer may carry for its app's kind, then
// the check of that file.
Status validate_channel_pointer(const ChannelPointer& pointer, AppKind kind);

// A Windows installer: name, kind by extension, digest, size, services and
// mirrors. The engine checks it again before it downloads or runs it.
Status validate_installer_file(const InstallerFile& installer);

// An Android package: name, digest, size up to 2 GiB, package name, version
// code, certificate digest and mirrors.
Status validate_apk_file(const ApkFile& apk);

// 1 to 10 variants, each valid and with an id of its own, at most one the
// default.
Status validate_docker_release(const DockerRelease& release);

// One Docker variant: id, texts, 1 to 200 files of at most 50 MiB together,
// the Compose file and the .env templates among them, and a bundle named
// "<id>.tar.gz". Checked again before its bundle is fetched.
Status validate_docker_variant(const DockerVariant& variant);

// One file of a Docker variant, or its bundle: a relative path and a digest.
Status validate_package_file(const PackageFile& file);

// A document, checked when it is opened: id, title, language, either a file
// (PDF, Markdown or text of 1 byte to 50 MiB) or a link.
Status validate_document(const AppDoc& doc);

// A screenshot, checked in the catalog and again when it is fetched: a PNG
// or JPEG name, digest, 1 byte to 10 MiB, captions of at most 200 characters.
Status validate_screenshot(const MediaFile& shot);

Status validate_category(const Category& category);
Status validate_set(const AppSet& set);

// The path asked of the server and where the version stands in the answer;
// a regular expression must compile with the engine that later runs it.
Status validate_version_check(const VersionCheck& check);

Status validate_android_settings(const AndroidSettings& settings);
Status validate_pypi_settings(const PypiSettings& settings);

}  // namespace kvx
