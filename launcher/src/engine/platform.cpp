/*
 * Reads the registry's "Installed apps" entries, matches them to catalogue apps, and writes the
 * launcher's own entry, autostart, link handler, shortcuts and icon. A scan turns registry keys
 * into entries, which are then given version-free name keys and scored against an app's names; a
 * stored registry key takes precedence over the score. Snapshots taken before an installation and
 * compared with a later scan show which entries it added or changed. Keyed entries and name keys
 * hold pointers and views into the entries and the app, so those must outlive them. The writing
 * functions build on the system layer and return the first error that matters to their caller.
 */
#include "launcher/src/engine/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/text_case.hpp"
#include "core/src/version.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/version.hpp"
#include "sys/src/desktop_integration.hpp"
#include "sys/src/shortcut.hpp"
#include "ui/src/images.hpp"

namespace kvx {

namespace fs = std::filesystem;
using sys::RegRoot;
using sys::RegType;
using sys::RegValue;

namespace {

// Only ASCII letters are folded; other characters must match byte for byte. The length test spares
// the two lowered copies in the common unequal case.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_blank(std::string_view text) {
  return trim_unicode(text).empty();
}

// Removes every double quote at either end.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// A decimal 32-bit signed number: an optional sign, then digits, no overflow.
bool is_decimal_i32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    // The limit is tested after each digit, so n never grows far enough to overflow 64 bits. The
    // negative limit is one larger: "-2147483648" passes, "2147483648" does not.
    if (n > (negative ? 2147483648LL : 2147483647LL)) return false;
  }
  return true;
}

// A decimal 32-bit unsigned number: an optional '+', then digits.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Stopping at the first value above 32 bits keeps n from wrapping, however many digits follow.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// ---- "Installed apps" entries ----

struct UninstallKey {
  std::string_view label;
  RegRoot root;
  std::string_view path;
};

// The order decides ties: scans keep it, and pick_installed_entry prefers the earlier of two equal
// scores, so a per-user entry wins over a machine-wide one. Both HKLM rows share a label and are
// told apart by path alone.
constexpr UninstallKey kUninstallKeys[] = {
    {"HKCU", RegRoot::CurrentUser, kUninstallPath},
    {"HKLM", RegRoot::LocalMachine, kUninstallPath},
    {"HKLM", RegRoot::LocalMachine, kUninstallPath32},
};

// The program path of a "DisplayIcon" text: an icon index after the last
// comma is cut off, quotes are removed, and only a .exe path is kept.
std::optional<fs::path> icon_program(std::string_view raw) {
  // For example, "C:\App\app.exe",0 with quotes around the path loses ",0" because 0 is a number,
  // then its quotes. In C:\A,B\app.exe the text after the comma is no number, so the path stays
  // whole.
  std::string_view text = trim_unicode(raw);
  size_t comma = text.rfind(',');
  if (comma != std::string_view::npos && is_decimal_i32(trim_unicode(text.substr(comma + 1))))
    text = text.substr(0, comma);
  text = strip_quotes(trim_unicode(text));
  if (text.empty()) return std::nullopt;
  std::string lower = ascii_lower(text);
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".exe") != 0) return std::nullopt;
  return path_from_utf8(text);
}

// Builds an entry from an open key, or gives nothing for a key that should not be listed: one
// without a usable name, one marked as a system component, or one that names a parent. The parent
// test uses the raw text, so even a blank ParentKeyName hides the entry.
std::optional<UninstallEntry> entry_of_key(std::string_view root_label,
                                           std::string_view parent_path, std::string_view subkey,
                                           const sys::RegKey& key) {
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto v = key.value(name);
    return v ? registry_text(*v) : std::nullopt;
  };
  // Blank text is treated like a missing value, so callers can test the optional alone and never
  // get a command or name made of spaces.
  auto present = [&](std::string_view name) -> std::optional<std::string> {
    auto t = text(name);
    if (!t || is_blank(*t)) return std::nullopt;
    return t;
  };

  UninstallEntry entry;
  auto name = present("DisplayName");
  if (!name) return std::nullopt;
  entry.display_name = std::move(*name);
  // Only the number 1 hides the entry; 0, a missing value or a value of another type leaves it
  // visible.
  if (auto component = key.value("SystemComponent"); component && registry_number(*component) == 1u)
    return std::nullopt;
  // An update or component of another entry, which the system's list shows
  // under its parent.
  if (text("ParentKeyName")) return std::nullopt;
  if (auto version = present("DisplayVersion"))
    entry.display_version = parse_version_lenient(*version);
  if (auto location = present("InstallLocation"))
    entry.install_location = path_from_utf8(strip_quotes(trim_unicode(*location)));
  if (auto icon = present("DisplayIcon")) entry.display_icon = icon_program(*icon);
  entry.uninstall_string = present("UninstallString");
  entry.quiet_uninstall_string = present("QuietUninstallString");
  // This label, path and subkey form is what read_entry_by_reg_key takes apart again and what
  // records store, so the two functions must change together.
  entry.reg_key = fmt::format("{}\\{}\\{}", root_label, parent_path, subkey);
  return entry;
}

// The names of an app that entries are matched against: the installer's
// display name (else the app's name), the app's name, its id.
std::vector<std::string> app_names(const AppEntry& app) {
  return {app_display_name(app), app.name, app.id};
}

// The app's names as app_names has them, trimmed, with their version-free
// keys; blank names are left out. A name equal to the one before it shares
// its key, which is worked out once. The texts point into the app.
struct AppNameKey {
  std::string_view trimmed;
  std::string key;
};

std::vector<AppNameKey> app_name_keys(const AppEntry& app) {
  // app_display_name without its copy: the display name, else the name.
  std::string_view display = trim_unicode(app.install.display_name);
  if (display.empty()) display = trim_unicode(app.name);
  std::vector<AppNameKey> out;
  out.reserve(3);
  for (std::string_view name : {display, std::string_view(app.name), std::string_view(app.id)}) {
    const std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) continue;
    // Only the neighbour is compared, which covers the usual case of a display name that falls
    // back to the app's name. The repeat is kept in the list; it cannot change the best score.
    if (!out.empty() && out.back().trimmed == trimmed) {
      // The element is copied first, because moving straight out of the list would leave the
      // earlier name without its key.
      AppNameKey same = out.back();
      out.push_back(std::move(same));
      continue;
    }
    // White space is no part of a key: the trimmed name has the same one.
    out.push_back({trimmed, strip_version_tokens(trimmed)});
  }
  return out;
}

// Gives the best score over all names: 3 for the same display name apart from ASCII case, 2 for
// the same version-free display name, 1 when only the version-free subkey matches, 0 for no match.
// An empty name key is ruled out before the key comparisons, since it would equal the empty key of
// an entry whose name is nothing but version tokens.
int score_keys(const std::vector<AppNameKey>& names, const KeyedEntry& entry) {
  int best = 0;
  for (const AppNameKey& name : names) {
    int score = 0;
    if (ascii_equal_ignoring_case(name.trimmed, entry.display)) {
      score = 3;
    } else if (name.key.empty()) {
      score = 0;
    } else if (name.key == entry.display_key) {
      score = 2;
    } else if (name.key == entry.subkey_key) {
      score = 1;
    }
    best = std::max(best, score);
  }
  return best;
}

// Text without a backslash is returned whole. The result is a view into the argument.
std::string_view subkey_of(std::string_view reg_key) {
  size_t last = reg_key.rfind('\\');
  return last == std::string_view::npos ? reg_key : reg_key.substr(last + 1);
}

// The result points at the entry and views its display name, so the entry must neither move nor
// change while the result is in use.
KeyedEntry key_entry(const UninstallEntry& entry) {
  return {&entry, trim_unicode(entry.display_name), strip_version_tokens(entry.display_name),
          strip_version_tokens(subkey_of(entry.reg_key))};
}

}  // namespace

// ---- Registry values ------------------------------------------------------

std::optional<std::string> registry_text(const RegValue& value) {
  // Binary and numeric values are refused rather than read as characters.
  if (value.type != RegType::Sz && value.type != RegType::ExpandSz &&
      value.type != RegType::MultiSz)
    return std::nullopt;
  // Registry text is UTF-16 with the low byte first: bytes 41 00 give "A". A single odd byte at
  // the end is ignored, and closing zeros are dropped so that they do not end up in the result.
  std::u16string units;
  for (size_t i = 0; i + 1 < value.data.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(value.data[i]) |
                                          static_cast<unsigned char>(value.data[i + 1]) << 8));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The increment of i consumes the second half, so the loop does not see it again.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Half a pair on its own has no valid UTF-8 form, so the replacement character stands in for
      // it.
      u = 0xFFFD;
    } else if (u == 0 && value.type == RegType::MultiSz) {
      // Zeros between the strings of a multi-string value become line breaks. The closing zeros
      // are already gone, so no empty lines follow the last string.
      u = '\n';
    }
    append_utf8(out, u);
  }
  return out;
}

std::optional<uint32_t> registry_number(const RegValue& value) {
  // Both accepted types are exactly four bytes long; checking this first keeps the byte reads
  // below within the data.
  if (value.data.size() != 4) return std::nullopt;
  auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(value.data[i]));
  };
  // Bytes 01 00 00 00 are 1 in this order and 16777216 in the big-endian one. Each byte is widened
  // as unsigned before shifting, so values from 0x80 up do not spread their sign.
  if (value.type == RegType::Dword) return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  if (value.type == RegType::DwordBigEndian)
    return byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
  return std::nullopt;
}

// ---- "Installed apps" entries ---------------------------------------------

std::vector<UninstallEntry> scan_uninstall_entries() {
  std::vector<UninstallEntry> entries;
  for (const auto& row : kUninstallKeys) {
    // One read gives the whole Uninstall key with all its entries.
    auto parent = sys::open_key(row.root, row.path);
    // A key that is absent or cannot be opened is skipped, so the other places are still scanned.
    if (!parent || !*parent) continue;
    for (const auto& name : (*parent)->subkey_names()) {
      // The launcher's own entry is left out, so that it can neither be matched to an app nor show
      // up as newly installed.
      if (name == kOwnUninstallKey) continue;
      auto key = (*parent)->subkey(name);
      if (!key) continue;
      if (auto entry = entry_of_key(row.label, row.path, name, *key))
        entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<UninstallEntry> read_uninstall_entry(std::string_view root_label, RegRoot root,
                                                   std::string_view parent_path,
                                                   std::string_view subkey) {
  auto key = sys::open_key(root, fmt::format("{}\\{}", parent_path, subkey));
  if (!key || !*key) return std::nullopt;
  return entry_of_key(root_label, parent_path, subkey, **key);
}

// Splits at the first and the last backslash: HKCU\A\B\Foo gives the label HKCU, the parent A\B
// and the subkey Foo. Only parents listed in kUninstallKeys are opened; any other path gives
// nothing. The entry is read afresh, which lets uninstall_app poll with it until the entry has
// gone.
std::optional<UninstallEntry> read_entry_by_reg_key(std::string_view reg_key) {
  size_t first = reg_key.find('\\');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view label = reg_key.substr(0, first);
  std::string_view rest = reg_key.substr(first + 1);
  size_t last = rest.rfind('\\');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view parent = rest.substr(0, last);
  std::string_view subkey = rest.substr(last + 1);
  if (label.size() != 4) return std::nullopt;
  for (const auto& row : kUninstallKeys)
    if (ascii_equal_ignoring_case(label, row.label) && ascii_equal_ignoring_case(parent, row.path))
      return read_uninstall_entry(row.label, row.root, row.path, subkey);
  return std::nullopt;
}

// The keys are worked out once per entry, so a caller matching many apps can reuse the list. The
// results point into the given vector, which must not be changed or destroyed while they are in
// use.
std::vector<KeyedEntry> key_entries(const std::vector<UninstallEntry>& entries) {
  std::vector<KeyedEntry> keyed;
  keyed.reserve(entries.size());
  for (const UninstallEntry& entry : entries) keyed.push_back(key_entry(entry));
  return keyed;
}

int score_entry_for_app(const AppEntry& app, const UninstallEntry& entry) {
  return score_keys(app_name_keys(app), key_entry(entry));
}

std::optional<UninstallEntry> pick_installed_entry(const std::vector<KeyedEntry>& entries,
                                                   const AppEntry& app,
                                                   const std::optional<std::string>& stored_key) {
  // An entry with the stored key wins whatever its name says, so an app stays matched after its
  // display name changes. If that key is no longer listed, the names decide.
  if (stored_key) {
    for (const KeyedEntry& keyed : entries)
      if (ascii_equal_ignoring_case(keyed.entry->reg_key, *stored_key)) return *keyed.entry;
  }
  if (entries.empty()) return std::nullopt;
  const std::vector<AppNameKey> names = app_name_keys(app);
  const UninstallEntry* best = nullptr;
  int best_score = 0;
  for (const KeyedEntry& keyed : entries) {
    int score = score_keys(names, keyed);
    // Starting from 0 with a strict comparison means that an entry without any match is never
    // chosen, and that the first of several equal scores stays.
    if (score > best_score) {
      best = keyed.entry;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<UninstallEntry> pick_installed_entry(const std::vector<UninstallEntry>& entries,
                                                   const AppEntry& app,
                                                   const std::optional<std::string>& stored_key) {
  // The keyed list is temporary, which is fine because the entry is returned as a copy.
  return pick_installed_entry(key_entries(entries), app, stored_key);
}

std::optional<UninstallEntry> find_installed_entry(const AppEntry& app,
                                                   const std::optional<std::string>& stored_key) {
  return pick_installed_entry(scan_uninstall_entries(), app, stored_key);
}

// A last resort that accepts a key being the start of the other, in either direction: "photon"
// matches "photonstudio" and the reverse. It is much looser than the scoring above, so it returns
// a result only when exactly one entry matches.
std::optional<UninstallEntry> find_entry_by_similar_name(const std::vector<UninstallEntry>& entries,
                                                         const AppEntry& app) {
  // Short keys would match far too many programs.
  std::vector<std::string> candidates;
  for (const auto& name : app_names(app)) {
    std::string key = strip_version_tokens(name);
    // The length is counted in bytes, so a key of five ASCII letters is the shortest that takes
    // part. The same limit applies to the entries' keys below.
    if (key.size() > 4) candidates.push_back(std::move(key));
  }
  if (candidates.empty()) return std::nullopt;
  const UninstallEntry* found = nullptr;
  for (const auto& entry : entries) {
    std::string key = strip_version_tokens(entry.display_name);
    if (key.size() <= 4) continue;
    bool matches = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) {
      return key.starts_with(c) || c.starts_with(key);
    });
    if (!matches) continue;
    // Two matching entries give no result at all, because a wrong guess could start the
    // uninstaller of another program.
    if (found) return std::nullopt;  // ambiguous
    found = &entry;
  }
  if (!found) return std::nullopt;
  return *found;
}

// Lower-cased keys make the lookup in new_installed_entries independent of letter case, as
// registry paths are. Should two entries share a key, the later one replaces the earlier.
EntrySnapshot index_uninstall_entries(const std::vector<UninstallEntry>& entries) {
  EntrySnapshot snapshot;
  for (const auto& entry : entries)
    snapshot[unicode_lower(entry.reg_key)] = {entry.display_name, entry.display_version};
  return snapshot;
}

EntrySnapshot snapshot_installed_entries() {
  return index_uninstall_entries(scan_uninstall_entries());
}

// Reports entries whose key is not in the snapshot, and known ones whose name or version differs,
// which is how an update in place shows up. Installing the same version again over itself changes
// neither and is not reported.
std::vector<UninstallEntry> new_installed_entries(const EntrySnapshot& snapshot) {
  std::vector<UninstallEntry> changed;
  for (auto& entry : scan_uninstall_entries()) {
    auto it = snapshot.find(unicode_lower(entry.reg_key));
    if (it != snapshot.end() && it->second.first == entry.display_name &&
        it->second.second == entry.display_version)
      continue;
    changed.push_back(std::move(entry));
  }
  return changed;
}

// ---- The launcher's own registry entries ----------------------------------

namespace {

constexpr std::string_view kVersionPath = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kPersonalizePath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::string in_quotes(std::string_view text) {
  return fmt::format("\"{}\"", text);
}

std::string today_local() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The format gives eight characters for a four-digit year, which fit the buffer together with
  // the closing zero.
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d", &local);
  return std::string(buf, n);
}

}  // namespace

// Switching off also passes through the opening of the key, so it reports an unwritable registry
// just as switching on does. The entry starts the launcher copy in the given folder, not the
// running program.
Status set_autostart(bool enable, const fs::path& folder) {
  // The key is opened first, so that a registry that cannot be written
  // says so before anything else is written. The Run value itself is the
  // OS layer's to write.
  if (auto opened = sys::create_key(RegRoot::CurrentUser, kRunPath); !opened)
    return fail(opened.error().context("cannot open the autostart registry key"));
  if (!enable) return sys::remove_autostart_entry(kAutostartValue);
  // The icon is the entry's only; a missing one does not stop the start.
  (void)write_launcher_icon();
  sys::AutostartEntry entry;
  entry.name = std::string(kAutostartValue);
  entry.program = folder / kLauncherExeName;
  entry.args = {"--tray"};
  entry.comment = std::string(kLauncherComment);
  entry.icon = std::string(kLauncherIconName);
  return sys::write_autostart_entry(entry);
}

// As in set_autostart, the key is opened first to find a registry that cannot be written before
// anything else changes, and a failed icon is ignored because links work without it.
Status register_links(const fs::path& folder) {
  if (auto opened = sys::create_key(RegRoot::CurrentUser, kLinkSchemePath); !opened)
    return fail(opened.error().context("cannot register the kvx:// links"));
  // What the desktop shows for the handler.
  (void)write_launcher_icon();
  sys::SchemeHandler handler;
  handler.scheme = "kvx";
  handler.desktop_id = std::string(kLinkHandlerEntry);
  handler.name = std::string(kShortcutName);
  handler.comment = std::string(kLauncherComment);
  handler.icon = std::string(kLauncherIconName);
  handler.program = folder / kLauncherExeName;
  handler.args = {"--url"};
  return sys::register_scheme_handler(handler);
}

void unregister_links() {
  sys::unregister_scheme_handler("kvx", kLinkHandlerEntry);
}

Status write_uninstall_entry(const fs::path& program, const fs::path& install_folder) {
  const auto hkcu = RegRoot::CurrentUser;
  const std::string key = fmt::format("{}\\{}", kUninstallPath, kOwnUninstallKey);
  // The key must exist before its values are set below.
  KVX_TRY(sys::create_key(hkcu, key));
  std::error_code ec;
  uintmax_t size = fs::file_size(program, ec);
  // The size is entered in KiB: 5242880 bytes become 5120. A size that cannot be read becomes 0,
  // and one too large for 32 bits is capped instead of wrapping.
  auto size_kib = static_cast<uint32_t>(ec ? 0 : std::min<uintmax_t>(size / 1024, 0xFFFFFFFFu));
  // The quotes keep a path with spaces together as one program when the command is split. The icon
  // and folder values hold a bare path and need none.
  std::string exe = in_quotes(path_to_utf8(program));
  const std::pair<std::string_view, RegValue> values[] = {
      {"DisplayName", RegValue::sz("KVX Launcher")},
      {"DisplayVersion", RegValue::sz(launcher_version())},
      {"Publisher", RegValue::sz("Tarnwick")},
      {"DisplayIcon", RegValue::sz(path_to_utf8(program))},
      {"InstallLocation", RegValue::sz(path_to_utf8(install_folder))},
      {"UninstallString", RegValue::sz(fmt::format("{} --uninstall-self", exe))},
      {"QuietUninstallString", RegValue::sz(fmt::format("{} --uninstall-self --quiet", exe))},
      {"URLInfoAbout", RegValue::sz(kMakerWebsite)},
      {"InstallDate", RegValue::sz(today_local())},
      {"EstimatedSize", RegValue::dword(size_kib)},
      {"NoModify", RegValue::dword(1)},
      {"NoRepair", RegValue::dword(1)},
  };
  // The first value that cannot be written ends the loop with its error; values written before it
  // stay.
  for (const auto& [name, value] : values) KVX_TRY(sys::set_value(hkcu, key, name, value));
  return {};
}

// Example: product "Windows 10 Pro", display version "23H2", build 22631 and UBR 2715 give
// "Windows 11 Pro 23H2 (build 22631.2715)". Missing parts become empty text, and without the key
// the answer is just "Windows".
std::string windows_version_text() {
  auto key = sys::open_key(RegRoot::LocalMachine, kVersionPath);
  if (!key || !*key) return "Windows";
  auto text = [&](std::string_view name) {
    auto v = (*key)->value(name);
    return v ? registry_text(*v).value_or("") : "";
  };
  std::string build = text("CurrentBuild");
  std::string product = text("ProductName");
  // A build text that is no number leaves the product name as it is.
  if (auto number = parse_u32(build); number && *number >= 22000) {
    // Windows 11 still calls itself Windows 10 in this value.
    constexpr std::string_view from = "Windows 10", to = "Windows 11";
    for (size_t at = product.find(from); at != std::string::npos;
         at = product.find(from, at + to.size()))
      product.replace(at, from.size(), to);
  }
  std::string update;
  if (auto ubr = (*key)->value("UBR"))
    if (auto n = registry_number(*ubr)) update = fmt::format(".{}", *n);
  std::string display_version = text("DisplayVersion");
  std::string full = fmt::format("{} {} (build {}{})", product, display_version, build, update);
  // Trimming removes the blank that a missing product name would leave in front.
  return std::string(trim_unicode(full));
}

bool system_uses_light_theme() {
  auto value = sys::query_value(RegRoot::CurrentUser, kPersonalizePath, "AppsUseLightTheme");
  // A missing or unreadable setting counts as dark.
  if (!value || !*value) return false;
  return registry_number(**value) == 1u;
}

// ---- Shortcuts ------------------------------------------------------------

std::optional<fs::path> start_menu_folder() {
  auto programs = sys::start_menu_programs();
  if (!programs) return std::nullopt;
  // The folder is only named here; create_shortcut makes it when a shortcut is written into it.
  return *programs / "Tarnwick";
}

std::string shortcut_file_name() {
  return fmt::format("{}{}", kShortcutName, sys::kShortcutExtension);
}

// Makes a shortcut to a program or a folder. The target is checked before anything is written, so
// a missing one leaves no dead shortcut and no empty folder behind.
Status create_shortcut(const fs::path& link, const fs::path& target, const fs::path& folder) {
  std::error_code ec;
  fs::file_status status = fs::status(target, ec);
  // The status call can report a missing file without setting an error, so ENOENT supplies the
  // reason in that case. It follows links, so a link whose target is gone counts as missing too.
  if (ec || !fs::exists(status))
    return fail(os_error(ec ? ec.value() : ENOENT).context("cannot create shortcut"));
  fs::path full = fs::absolute(target, ec);
  if (ec) return fail(os_error(ec.value()).context("cannot create shortcut"));
  sys::Shortcut shortcut;
  // The path is made absolute because the shortcut is opened from other working folders.
  // Normalising only tidies "." and ".." in the text; links are not resolved.
  shortcut.target = full.lexically_normal();
  shortcut.target_is_folder = fs::is_directory(status);
  shortcut.working_dir = folder;
  shortcut.name = std::string(kShortcutName);
  if (shortcut.target_is_folder) {
    shortcut.icon_location = "folder";
  } else {
    // Windows shows the icon inside the program file; here the program's
    // icon is a picture of the user's icon theme.
    shortcut.icon_location = std::string(kLauncherIconName);
    shortcut.comment = std::string(kLauncherComment);
    shortcut.startup_wm_class = std::string(kLauncherWmClass);
    shortcut.categories = {"System", "PackageManager"};
  }

  // A bare file name has no parent, and creating an empty path would fail.
  if (link.has_parent_path()) {
    fs::create_directories(link.parent_path(), ec);
    if (ec) return fail(os_error(ec.value()));
  }
  // Here a failed icon is an error, unlike for autostart and links, and it is written first so
  // that the shortcut never names an icon that could not be made.
  if (!shortcut.target_is_folder)
    if (auto icon = write_launcher_icon(); !icon)
      return fail(std::move(icon).error().context("cannot write shortcut"));
  if (auto written = sys::write_shortcut(link, shortcut); !written)
    return fail(std::move(written).error().context("cannot write shortcut"));
  return {};
}

// Scales the built-in logo to each size of the icon theme, using it unscaled where the size
// already fits. All pictures are encoded before the first is written, so a failure in between
// leaves the theme untouched.
Status write_launcher_icon() {
  auto logo = decode_image_rgba(builtin_logo_png());
  if (!logo) return fail("the built-in logo cannot be read");
  std::vector<sys::IconPicture> pictures;
  for (uint32_t size : sys::kIconThemeSizes) {
    auto png =
        encode_png(size == logo->width && size == logo->height ? *logo : scale_image(*logo, size));
    if (!png) return fail(fmt::format("the logo cannot be written at {0}x{0}", size));
    pictures.push_back({size, std::move(*png)});
  }
  return sys::write_theme_icon(kLauncherIconName, pictures);
}

void remove_launcher_icon() {
  sys::remove_theme_icon(kLauncherIconName);
}

}  // namespace kvx
