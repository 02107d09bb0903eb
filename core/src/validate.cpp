/*
 * Decides whether a parsed catalog or release index keeps the repository's rules, and reports the
 * first broken one as an error. The bytes go to a reader, then the format number is compared, then
 * control walks down from the whole file to apps, channels, files and texts, each level calling
 * the validators of the level below. Rules that span several records, such as unique ids, are kept
 * by the validator of the record that holds them. Validators take their records as const and share
 * nothing but the limits and small helpers, so a single record can also be checked by itself.
 */
#include "core/src/validate.hpp"

#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include <re2/re2.h>

#include "base/src/utf8.hpp"
#include "core/src/crypto.hpp"
#include "core/src/paths_check.hpp"

namespace kvx {

// Accepts 2 to 48 bytes of a-z, 0-9 and single inner hyphens: "my-app2" passes, while "a", "-app",
// "my--app" and "My-app" fail. Since neither dots nor slashes can occur, an id can stand inside a
// file name, as it does in the bundle name of a Docker variant.
bool is_valid_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 48) return false;
  // The length test above must come first, because front() and back() are undefined on an empty
  // view.
  if (id.front() == '-' || id.back() == '-') return false;
  if (id.find("--") != std::string_view::npos) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

namespace {

// Limits are inclusive: a list or size exactly at its limit passes. Some error messages spell the
// number out ("50 MB", "10 MB", "1 to 50 valid apps"), so a changed limit needs its message
// changed as well.
constexpr size_t kMaxTags = 20;
constexpr size_t kMaxTagChars = 32;
constexpr size_t kMaxScreenshots = 12;
constexpr size_t kMaxServices = 20;
constexpr size_t kMaxServiceBytes = 256;
constexpr size_t kMaxMirrors = 5;
constexpr size_t kMaxVariants = 10;
constexpr size_t kMaxVariantFiles = 200;
constexpr uint64_t kMaxVariantBytes = 50ull * 1024 * 1024;
// The ull suffix makes the whole product 64 bits wide; the result, 2147483648, is one more than a
// 32-bit int can hold.
constexpr uint64_t kMaxApkBytes = 2ull * 1024 * 1024 * 1024;
constexpr uint64_t kMaxDocumentBytes = 50ull * 1024 * 1024;
constexpr uint64_t kMaxScreenshotBytes = 10ull * 1024 * 1024;
constexpr size_t kMaxSetApps = 50;

// Covers U+0000 to U+001F, then U+007F to U+009F, so the second control block, which UTF-8 writes
// as two bytes, is caught too. It has to be given decoded code points: a raw byte in 0x80 to 0x9F
// may be just part of a letter.
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Plain range tests instead of isalpha: they do not depend on the locale and are defined for
// negative char values, so the bytes of non-ASCII characters simply fail.
bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}

// Catalog texts are mostly ASCII, so ASCII bytes are taken as they are and
// only the rest goes through the decoder; the results are the decoder's.
template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  // There is no step in the loop header: both branches below move pos past the character they
  // take, and the loop ends only because of that.
  for (size_t pos = 0; pos < s.size();) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    char32_t cp = byte < 0x80 ? (++pos, char32_t(byte)) : decode_utf8(s, pos);
    if (pred(cp)) return true;
  }
  return false;
}

bool has_control_char(std::string_view s) {
  return any_char(s, is_control);
}

bool has_space_or_control(std::string_view s) {
  return any_char(s, [](char32_t cp) { return is_control(cp) || is_unicode_white_space(cp); });
}

// Only the text is lowered, so the suffix must be given in lower case: "Setup.EXE" ends with
// ".exe", but a suffix ".EXE" could match nothing. Other bytes are compared as they are.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Puts the rule's own message over a shared check's error; success passes.
// The message is only formed on failure, which keeps valid catalogs cheap.
template <class... Args>
Status over(Status st, fmt::format_string<Args...> f, Args&&... args) {
  if (st) return st;
  return fail(std::move(st).error().context(fmt::format(f, std::forward<Args>(args)...)));
}

// An empty list passes. `too_many` is a format string handed over at run time, so the compiler
// cannot check it against its arguments: it may use one "{}", for the file, and a second one would
// make fmt throw.
Status check_mirrors(const std::vector<std::string>& mirrors, std::string_view file,
                     std::string_view too_many) {
  if (mirrors.size() > kMaxMirrors) return fail(fmt::format(fmt::runtime(too_many), file));
  for (const std::string& m : mirrors)
    KVX_TRY(over(validate_https_link(m), "invalid mirror of '{}'", file));
  return {};
}

// A tag of nothing but white space is refused, yet the limit of 32 characters counts the tag
// untrimmed, with any spaces around it.
bool tags_are_valid(const std::vector<std::string>& tags) {
  if (tags.size() > kMaxTags) return false;
  for (const std::string& t : tags)
    if (trim_unicode(t).empty() || utf8_char_count(t) > kMaxTagChars || has_control_char(t))
      return false;
  return true;
}

// Works like tags_are_valid, except that a name's length is limited in bytes rather than
// characters. An empty list is valid.
bool services_are_valid(const std::vector<std::string>& services) {
  if (services.size() > kMaxServices) return false;
  for (const std::string& s : services)
    if (trim_unicode(s).empty() || s.size() > kMaxServiceBytes || has_control_char(s)) return false;
  return true;
}

// Limited to 100 bytes of ASCII letters, digits, '-', '.' and '_'; brackets, quotes, spaces and
// non-ASCII characters are refused.
bool is_json_field_path(std::string_view field) {
  if (field.empty() || field.size() > 100) return false;
  for (char c : field)
    if (!(is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

// The narrow alphabet keeps colons, spaces and line breaks out, which have a meaning of their own
// in the syntax of HTTP headers. Unlike in a JSON field path, a dot is refused.
bool is_header_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name)
    if (!(is_ascii_alnum(c) || c == '-' || c == '_')) return false;
  return true;
}

// The same engine and options as the version check that runs the pattern
// later, so a pattern passes here exactly when it can be run there.
Status check_pattern(const std::string& pattern) {
  // Counts bytes, so a pattern with non-ASCII characters reaches the limit of 200 sooner than its
  // number of characters suggests.
  if (pattern.empty() || pattern.size() > 200)
    return fail("the pattern must have 1 to 200 characters");
  RE2::Options options;
  // RE2 logs a pattern it cannot parse unless told otherwise; here the reason goes into the
  // returned error instead. RE2 knows neither backreferences nor look-around, so a pattern such as
  // "(a)\1" ends in that error.
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return failf("invalid pattern: {}", re.error());
  return {};
}

}  // namespace

// The length is that of the trimmed text: "  Pro  " counts as 3. With a minimum of 1 a text of
// spaces therefore fails, and with a minimum of 0 an empty text passes. Control characters are
// searched in the untrimmed text, so a tab is refused even at its edge, while line breaks are
// allowed. Both failures share one message, which depends on whether there is a minimum.
Status check_text(std::string_view text, std::string_view label, size_t minimum, size_t maximum) {
  size_t n = utf8_char_count(trim_unicode(text));
  bool bad_char =
      any_char(text, [](char32_t cp) { return is_control(cp) && cp != '\r' && cp != '\n'; });
  if (bad_char || n < minimum || n > maximum) {
    if (minimum > 0) return failf("the {} must have {} to {} characters", label, minimum, maximum);
    return failf("the {} can have at most {} characters", label, maximum);
  }
  return {};
}

// Checks the form of a link without parsing it fully: the prefix in exactly this lower-case
// spelling, something for a host, at most 500 bytes, and no white space or control characters
// anywhere.
Status validate_https_link(std::string_view link) {
  if (link.size() < 8 || link.substr(0, 8) != "https://")
    return fail("links must start with https://");
  std::string_view rest = link.substr(8);
  size_t host_end = rest.find_first_of("/?#");
  bool ok = link.size() <= 500 && host_end != 0 && !rest.empty() && !has_space_or_control(link);
  if (!ok) return failf("'{}' is not a valid link", link);
  return {};
}

// Only the exact format passes; lower and higher numbers are both refused.
Status check_format_version(std::string_view name, uint64_t found) {
  if (found == kSupportedFormat) return {};
  return failf("{} uses format {}, but this program only understands format {} – please update",
               name, found, kSupportedFormat);
}

// The name must begin and end with a letter or digit; '.', '_' and '-' may stand between. In a
// one-letter name front and back are the same character, so "q" passes.
bool is_valid_pypi_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  if (!is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  for (char c : name)
    if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// Needs at least two parts separated by dots, each starting with a letter and going on with
// letters, digits or '_'. "com.example.app" is read as parts starting at 0, 4 and 12 and passes
// with 3; "com" has one part and fails.
bool is_valid_android_package(std::string_view name) {
  if (name.size() > 255) return false;
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view part =
        name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    // An empty part stands for an empty name, a leading or trailing dot, or two dots in a row. For
    // "a." the second round starts at 2, the end of the name, where substr still gives a valid
    // empty view.
    if (part.empty() || !is_ascii_letter(part.front())) return false;
    for (char c : part)
      if (!(is_ascii_alnum(c) || c == '_')) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts >= 2;
}

// Judges by the last extension alone, in any letter case: "tool.exe.msi" is an Msi. Callers must
// handle nullopt, the answer for every other name.
std::optional<InstallerKind> installer_kind_of(std::string_view file_name) {
  if (ends_with_ascii_ci(file_name, ".exe")) return InstallerKind::Exe;
  if (ends_with_ascii_ci(file_name, ".msi")) return InstallerKind::Msi;
  return std::nullopt;
}

bool is_screenshot_name(std::string_view file_name) {
  return ends_with_ascii_ci(file_name, ".png") || ends_with_ascii_ci(file_name, ".jpg") ||
         ends_with_ascii_ci(file_name, ".jpeg");
}

// ---- Whole repository files -----------------------------------------------

Result<Catalog> parse_catalog(std::string_view bytes) {
  // Reading and validating fail differently: only an error of the reader gets the "catalog.json is
  // not valid" message, while those of validate_catalog pass on unchanged. A catalog that is
  // returned has passed both.
  auto catalog = read_catalog(bytes);
  if (!catalog) return fail(std::move(catalog).error().context("catalog.json is not valid"));
  KVX_TRY(validate_catalog(*catalog));
  return catalog;
}

Status validate_catalog(const Catalog& catalog) {
  // Comes before the other rules, so a catalog of another format is reported as such and not
  // through some record that breaks today's rules.
  KVX_TRY(check_format_version("catalog", catalog.format));

  size_t total = 0;
  for (AppList list : kAppLists) total += catalog_list(catalog, list).size();
  // One set for all five lists: an id names one app wherever it stands.
  std::unordered_set<std::string_view> app_ids;
  // The set holds views of the entries' own id strings, so the entries must stay in place until
  // the loops are done. The total counted above lets it be sized once for all lists.
  app_ids.reserve(total);
  for (AppList list : kAppLists) {
    for (const AppEntry& app : catalog_list(catalog, list)) {
      if (!is_valid_id(app.id)) return failf("catalog contains an invalid app id '{}'", app.id);
      if (!app_ids.insert(app.id).second) return failf("catalog contains app '{}' twice", app.id);
      // An entry's list must agree with what app_list_of derives from the entry itself.
      if (app_list_of(app) != list) return failf("'{}' is in the wrong list for its kind", app.id);
      KVX_TRY(validate_app(app));
    }
  }

  // Categories and sets each have their own id space: a category may bear the id of an app, but
  // not that of another category.
  std::unordered_set<std::string_view> category_ids;
  category_ids.reserve(catalog.categories.size());
  for (const Category& category : catalog.categories) {
    KVX_TRY(validate_category(category));
    if (!category_ids.insert(category.id).second)
      return failf("category '{}' exists twice", category.id);
  }

  std::unordered_set<std::string_view> set_ids;
  set_ids.reserve(catalog.sets.size());
  for (const AppSet& set : catalog.sets) {
    KVX_TRY(validate_set(set));
    if (!set_ids.insert(set.id).second) return failf("set '{}' exists twice", set.id);
  }
  return {};
}

Result<ReleaseIndex> parse_release_index(std::string_view bytes) {
  auto index = read_release_index(bytes);
  if (!index) return fail(std::move(index).error().context("releases.json is not valid"));
  KVX_TRY(check_format_version("releases", index->format));
  for (const ReleaseInfo& release : index->releases) {
    // A release here does not say what kind of app it belongs to, so whatever file it has is
    // checked by its own rules. validate_channel_pointer, which is given the kind, can also demand
    // the right file.
    if (release.installer) KVX_TRY(validate_installer_file(*release.installer));
    if (release.docker) KVX_TRY(validate_docker_release(*release.docker));
    if (release.apk) KVX_TRY(validate_apk_file(*release.apk));
    // Each file present counts as 1: an installer and an APK together give 2 and are refused. A
    // sum of 0 passes, as a release may come without a file of its own.
    int kinds = int(release.installer.has_value()) + int(release.docker.has_value()) +
                int(release.apk.has_value());
    if (kinds > 1)
      return failf("release {} has more than one kind of file", release.version.to_string());
  }
  return index;
}

// ---- Records --------------------------------------------------------------

Status validate_app(const AppEntry& app) {
  // The app's own id is taken as given and used in the messages; validate_catalog checks it before
  // calling this.
  const std::string& id = app.id;
  for (const auto& [channel, pointer] : app.channels)
    KVX_TRY(over(validate_channel_pointer(pointer, app.kind), "invalid release of '{}'", id));

  // A program path that is empty or just white space counts as not set. Any other is checked
  // untrimmed, exactly as stored.
  if (!trim_unicode(app.install.executable).empty())
    KVX_TRY(
        over(validate_relative_path(app.install.executable), "invalid program path of '{}'", id));

  if (!tags_are_valid(app.tags)) return failf("'{}' has invalid tags", id);

  if (app.screenshots.size() > kMaxScreenshots)
    return failf("'{}' has more than {} screenshots", id, kMaxScreenshots);
  std::unordered_set<std::string_view> shot_files;
  shot_files.reserve(app.screenshots.size());
  for (const MediaFile& shot : app.screenshots) {
    KVX_TRY(validate_screenshot(shot));
    if (!shot_files.insert(shot.file).second)
      return failf("screenshot '{}' of '{}' exists twice", shot.file, id);
  }

  // A parent is optional; when given, it must have the form of an id and must not be the app
  // itself.
  if (app.parent && (!is_valid_id(*app.parent) || *app.parent == id))
    return failf("'{}' has an invalid parent", id);

  if (app.version_check)
    KVX_TRY(over(validate_version_check(*app.version_check), "invalid version check of '{}'", id));

  // PyPI settings are present exactly when the kind is Pypi: missing there and present elsewhere
  // are both errors.
  if (app.kind == AppKind::Pypi) {
    if (!app.pypi) return failf("'{}' has no PyPI package", id);
    KVX_TRY(validate_pypi_settings(*app.pypi));
  } else if (app.pypi) {
    return failf("'{}' is not a Python project", id);
  }

  // Android settings are required for the kind Android, optional for Play and refused for all
  // others. The presence test has to come before the settings are read, also by the package
  // comparison below.
  if (app.kind == AppKind::Android) {
    if (!app.android) return failf("'{}' has no Android package name", id);
    KVX_TRY(over(validate_android_settings(*app.android), "invalid Android settings of '{}'", id));
    // The launcher offers each channel's APK as an update of the installed
    // app, which Android only accepts under the same package name.
    for (const auto& [channel, pointer] : app.channels)
      if (pointer.apk && pointer.apk->package != app.android->package)
        return failf("release {} of '{}' has another package name", pointer.version.to_string(),
                     id);
  } else if (app.android) {
    if (app.kind != AppKind::Play) return failf("'{}' is not an Android app", id);
    KVX_TRY(over(validate_android_settings(*app.android), "invalid Android settings of '{}'", id));
  }
  return {};
}

// Demands exactly the file that suits the kind: an installer for App and Launcher, a Docker
// release for Docker, an APK for Android, and none at all for Pypi. Every mismatch breaks out of
// the switch to the one error at the end. For Play nothing fits, so a Play app with any channel is
// invalid.
Status validate_channel_pointer(const ChannelPointer& pointer, AppKind kind) {
  const bool installer = pointer.installer.has_value();
  const bool docker = pointer.docker.has_value();
  const bool apk = pointer.apk.has_value();
  switch (kind) {
    case AppKind::App:
    case AppKind::Launcher:
      if (installer && !docker && !apk) return validate_installer_file(*pointer.installer);
      break;
    case AppKind::Docker:
      if (!installer && docker && !apk) return validate_docker_release(*pointer.docker);
      break;
    case AppKind::Pypi:
      if (!installer && !docker && !apk) return {};
      break;
    case AppKind::Android:
      if (!installer && !docker && apk) return validate_apk_file(*pointer.apk);
      break;
    case AppKind::Play:
      // Google Play apps are installed from the store, never from here.
      break;
  }
  return failf("release {} does not fit the kind of the app", pointer.version.to_string());
}

Status validate_installer_file(const InstallerFile& installer) {
  const std::string& file = installer.file;
  KVX_TRY(over(validate_file_name(file), "invalid installer name '{}'", file));
  // The kind decides whether the file is run directly or through msiexec,
  // so it must agree with what the file is.
  auto kind = installer_kind_of(file);
  // The test for no value must come first, since *kind is undefined without one. A file
  // "setup.msi" declared as Exe fails here.
  if (!kind || *kind != installer.kind)
    return failf("installer '{}' does not match its type", file);
  if (!is_sha256_hex(installer.sha256)) return failf("installer '{}' has an invalid sha256", file);
  if (installer.size == 0) return failf("installer '{}' is empty", file);
  if (!services_are_valid(installer.services))
    return failf("installer '{}' lists invalid services", file);
  return check_mirrors(installer.mirrors, file, "installer '{}' has too many mirrors");
}

Status validate_apk_file(const ApkFile& apk) {
  const std::string& file = apk.file;
  KVX_TRY(over(validate_file_name(file), "invalid APK name '{}'", file));
  if (!ends_with_ascii_ci(file, ".apk")) return failf("'{}' is not an APK", file);
  if (!is_sha256_hex(apk.sha256)) return failf("APK '{}' has an invalid sha256", file);
  if (apk.size == 0 || apk.size > kMaxApkBytes) return failf("APK '{}' has an invalid size", file);
  if (!is_valid_android_package(apk.package))
    return failf("APK '{}' has an invalid package name '{}'", file, apk.package);
  if (apk.version_code == 0) return failf("APK '{}' has no version code", file);
  // The certificate digest is optional: an empty one passes, but one that is given must be a
  // well-formed SHA-256.
  if (!apk.cert_sha256.empty() && !is_sha256_hex(apk.cert_sha256))
    return failf("APK '{}' has an invalid certificate digest", file);
  return check_mirrors(apk.mirrors, file, "APK '{}' has too many mirrors");
}

Status validate_docker_release(const DockerRelease& release) {
  if (release.variants.empty() || release.variants.size() > kMaxVariants)
    return failf("a Docker release needs 1 to {} variants", kMaxVariants);
  std::unordered_set<std::string_view> ids;
  ids.reserve(release.variants.size());
  // Counts the defaults over all variants, because a single variant cannot tell whether another
  // claims the same. None at all is allowed.
  size_t defaults = 0;
  for (const DockerVariant& variant : release.variants) {
    KVX_TRY(validate_docker_variant(variant));
    if (!ids.insert(variant.id).second) return failf("variant '{}' exists twice", variant.id);
    if (variant.is_default) ++defaults;
  }
  if (defaults > 1) return fail("only one variant can be the default");
  return {};
}

Status validate_docker_variant(const DockerVariant& variant) {
  const std::string& id = variant.id;
  if (!is_valid_id(id)) return failf("invalid variant id '{}'", id);
  KVX_TRY(check_text(variant.name, "variant name", 1, 40));
  KVX_TRY(check_text(variant.name_de, "variant name", 0, 40));
  KVX_TRY(check_text(variant.description, "variant description", 0, 300));
  KVX_TRY(check_text(variant.description_de, "variant description", 0, 300));

  if (variant.files.empty() || variant.files.size() > kMaxVariantFiles)
    return failf("variant '{}' needs 1 to {} files", id, kMaxVariantFiles);
  // Filled by the loop below and then used to look up the compose and env files, so those checks
  // must follow the loop. Paths are compared byte for byte.
  std::unordered_set<std::string_view> paths;
  paths.reserve(variant.files.size());
  uint64_t total = 0;
  for (const PackageFile& file : variant.files) {
    KVX_TRY(validate_package_file(file));
    if (!paths.insert(file.path).second)
      return failf("'{}' exists twice in variant '{}'", file.path, id);
    // Saturate, so that sizes chosen to wrap around cannot pass the limit.
    total = file.size > std::numeric_limits<uint64_t>::max() - total
                ? std::numeric_limits<uint64_t>::max()
                : total + file.size;
  }
  // Sizes of 2^64-1 and 2 would add up to 1 in plain arithmetic; the sum above stays at 2^64-1 and
  // fails here. Exactly 52428800 bytes still pass.
  if (total > kMaxVariantBytes) return failf("variant '{}' is larger than 50 MB", id);

  if (!paths.contains(variant.compose))
    return failf("the compose file of variant '{}' is missing", id);
  for (const std::string& env : variant.env_files) {
    if (!paths.contains(env)) return failf("env file '{}' of variant '{}' is missing", env, id);
    // In the bundle a template lies under its name with ".example"
    // appended, where it would collide with a file of that name.
    if (paths.contains(env + ".example"))
      return failf("variant '{}' contains '{}' and '{}.example'", id, env, env);
  }

  KVX_TRY(validate_package_file(variant.bundle));
  // A variant "cpu" must have the bundle "cpu.tar.gz". The id was checked at the start, so the
  // expected name contains no folder.
  if (variant.bundle.path != id + ".tar.gz")
    return failf("the bundle of variant '{}' has the wrong name", id);
  return {};
}

// Serves both the files of a variant and its bundle. It leaves the size alone; the limit on the
// files' sizes applies to their sum, which validate_docker_variant forms.
Status validate_package_file(const PackageFile& file) {
  KVX_TRY(over(validate_relative_path(file.path), "invalid file '{}'", file.path));
  if (!is_sha256_hex(file.sha256)) return failf("file '{}' has an invalid sha256", file.path);
  return {};
}

Status validate_document(const AppDoc& doc) {
  if (!is_valid_id(doc.id)) return failf("invalid document id '{}'", doc.id);
  // Unlike in check_text, spaces around the title count towards the 120 characters; trimming only
  // serves to refuse a blank title.
  if (trim_unicode(doc.title).empty() || utf8_char_count(doc.title) > 120)
    return fail("the title of a document must have 1 to 120 characters");
  if (!doc.language.empty() && doc.language != "de" && doc.language != "en")
    return failf("unknown document language '{}'", doc.language);
  // Equal answers mean both or neither. Past this test exactly one is set, which is why doc.file
  // can be dereferenced below once the link has been dealt with.
  if (doc.file.has_value() == doc.url.has_value())
    return fail("a document needs either a file or a link");
  if (doc.url) return validate_https_link(*doc.url);

  const DocFile& file = *doc.file;
  const std::string& name = file.name;
  KVX_TRY(over(validate_file_name(name), "invalid document name '{}'", name));
  if (!document_kind_of(name)) return failf("{} is not a PDF, Markdown or text file", name);
  if (!is_sha256_hex(file.sha256)) return failf("document '{}' has an invalid sha256", name);
  if (file.size == 0 || file.size > kMaxDocumentBytes)
    return failf("document '{}' is empty or larger than 50 MB", name);
  return {};
}

Status validate_screenshot(const MediaFile& shot) {
  const std::string& file = shot.file;
  KVX_TRY(over(validate_file_name(file), "invalid screenshot name '{}'", file));
  if (!is_screenshot_name(file)) return failf("screenshot '{}' is not a PNG or JPEG image", file);
  if (!is_sha256_hex(shot.sha256)) return failf("screenshot '{}' has an invalid sha256", file);
  if (shot.size == 0 || shot.size > kMaxScreenshotBytes)
    return failf("screenshot '{}' is empty or larger than 10 MB", file);
  KVX_TRY(check_text(shot.caption, "caption", 0, 200));
  KVX_TRY(check_text(shot.caption_de, "caption", 0, 200));
  return {};
}

Status validate_category(const Category& category) {
  if (!is_valid_id(category.id)) return failf("invalid category id '{}'", category.id);
  KVX_TRY(check_text(category.name, "category name", 1, 40));
  KVX_TRY(check_text(category.name_de, "category name", 0, 40));
  return {};
}

Status validate_set(const AppSet& set) {
  if (!is_valid_id(set.id)) return failf("invalid set id '{}'", set.id);
  KVX_TRY(check_text(set.name, "set name", 1, 60));
  KVX_TRY(check_text(set.name_de, "set name", 0, 60));
  KVX_TRY(check_text(set.description, "set description", 0, 300));
  KVX_TRY(check_text(set.description_de, "set description", 0, 300));
  bool apps_ok = !set.apps.empty() && set.apps.size() <= kMaxSetApps;
  // apps_ok is part of the loop condition: a wrong number of apps skips the loop, and the first
  // invalid id ends it, so a later valid id cannot turn the result back to true.
  for (size_t i = 0; apps_ok && i < set.apps.size(); ++i) apps_ok = is_valid_id(set.apps[i]);
  if (!apps_ok) return failf("set '{}' needs 1 to 50 valid apps", set.id);
  return {};
}

Status validate_version_check(const VersionCheck& check) {
  const std::string& path = check.path;
  // The empty test guards front(). White space and control characters are refused anywhere in the
  // path, and its length is limited to 200 bytes.
  if (path.empty() || path.front() != '/' || path.size() > 200 || has_space_or_control(path))
    return fail("the path must start with / and contain no spaces");
  const auto& source = check.source.value;
  // Each kind of source has its own rule. An alternative that is not named in this chain passes
  // without a further check, so a new one with data to check needs a branch here.
  if (const auto* json = std::get_if<VersionSource::Json>(&source)) {
    if (!is_json_field_path(json->field))
      return failf("'{}' is not a valid JSON field path", json->field);
  } else if (const auto* regex = std::get_if<VersionSource::Regex>(&source)) {
    KVX_TRY(check_pattern(regex->pattern));
  } else if (const auto* header = std::get_if<VersionSource::Header>(&source)) {
    if (!is_header_name(header->name))
      return failf("'{}' is not a valid header name", header->name);
  }
  return {};
}

Status validate_android_settings(const AndroidSettings& settings) {
  if (!is_valid_android_package(settings.package))
    return failf("invalid Android package name '{}'", settings.package);
  return {};
}

Status validate_pypi_settings(const PypiSettings& settings) {
  if (!is_valid_pypi_name(settings.package))
    return failf("'{}' is not a valid PyPI package name", settings.package);
  return {};
}

}  // namespace kvx
