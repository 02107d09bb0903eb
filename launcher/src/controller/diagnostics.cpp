/*
 * Collects the report line by line from the window's state, the installed apps and the end of the
 * log file, then masks it as one string. Masking runs over the finished text, so a value added to
 * any line passes through it without a call of its own. The profile folder is replaced first, in
 * both slash styles, and the result is then scanned for addresses.
 */
#include "launcher/src/controller/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/i18n.hpp"
#include "core/src/json.hpp"
#include "core/src/text_case.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/version.hpp"
#include "sys/src/folders.hpp"

namespace kvx {

namespace {

constexpr std::string_view kProfileMark = "%USERPROFILE%";

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

bool ends_address(std::string_view text, size_t pos) {
  const char c = text[pos];
  if (c == '"' || c == '\'' || c == ')' || c == ',' || c == '<' || c == '>') return true;
  size_t at = pos;
  return is_unicode_white_space(decode_utf8(text, at));
}

}  // namespace

std::string replace_ignore_case(std::string_view text, std::string_view needle) {
  // An empty needle would be found at the same position again and again, and the loop below would
  // not end.
  if (needle.empty()) return std::string(text);
  const std::string lower_text = unicode_lower(text);
  const std::string lower_needle = unicode_lower(needle);
  // Positions found in the lower-case copy are used to cut the original, so that copy is searched
  // only when lower-casing changed neither size. The Kelvin sign, for example, shrinks from three
  // bytes to the one of "k"; then the unchanged texts are searched instead.
  const bool same_lengths =
      lower_text.size() == text.size() && lower_needle.size() == needle.size();
  const std::string_view haystack = same_lengths ? std::string_view(lower_text) : text;
  const std::string_view find = same_lengths ? std::string_view(lower_needle) : needle;
  std::string out;
  size_t from = 0;
  for (size_t at = haystack.find(find); at != std::string_view::npos;
       at = haystack.find(find, from)) {
    out.append(text.substr(from, at - from));
    out.append(kProfileMark);
    from = at + find.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string mask_diagnostics(std::string_view text, std::string_view profile) {
  std::string masked(text);
  // A very short folder would match in unrelated paths: "C:\" has three bytes and begins every
  // full path on that drive.
  if (profile.size() >= 4) {
    masked = replace_ignore_case(masked, profile);
    // The first pass does not find a Windows folder written with '/', so it is searched once more
    // in that form.
    std::string slashed(profile);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    masked = replace_ignore_case(masked, slashed);
  }
  std::string out;
  std::string_view rest = masked;
  static constexpr std::array<std::string_view, 3> kSchemes = {"https://", "http://", "sftp://"};
  for (;;) {
    size_t first = std::string_view::npos;
    // npos is the largest size_t, so the minimum is the earliest address of the three schemes and
    // stays npos only when none is found.
    for (std::string_view scheme : kSchemes) first = std::min(first, rest.find(scheme));
    if (first == std::string_view::npos) break;
    out.append(rest.substr(0, first));
    out.append("<url>");
    size_t end = first;
    // A byte that is not UTF-8 (a log line cut in the middle of a character)
    // belongs to the address like any other and is stepped over alone.
    while (end < rest.size() && !ends_address(rest, end))
      end += std::max<size_t>(1, utf8_sequence_length(rest, end));
    // substr throws for a start beyond the size, so the cut is kept within the text.
    rest = rest.substr(std::min(end, rest.size()));
  }
  out.append(rest);
  return out;
}

std::string mask_diagnostics(std::string_view text) {
  const auto profile = sys::profile();
  // Without a known profile the folder is empty, which the length check in the other overload
  // skips; addresses are still masked.
  std::string folder = profile ? path_to_utf8(*profile) : std::string();
  // "/home/anna/" names the same folder as "/home/anna", which is what the
  // texts hold.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return mask_diagnostics(text, folder);
}

std::vector<std::string> log_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // A '\r' is dropped only before a '\n': "a\r\nb\r" gives "a" and "b\r". Blank lines in the
    // middle are kept as empty strings.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string diagnostics_text(const LauncherApp& app) {
  const Settings& s = app.settings;
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  line(fill_placeholders("KVX Launcher {}", launcher_version()));
  line(fill_placeholders("System: {}", windows_version_text()));
  line(fill_placeholders("Installed copy: {}",
                         is_installed_copy(app.paths) ? "yes" : "no (portable)"));
  // The arguments fill the placeholders by position, so a new setting needs its place in both. The
  // scale is stored as a factor and rounded to whole percent: 1.25 prints 125.
  line(fill_placeholders(
      "Settings: language={}, automatic updates={}, schedule={}, betas={}, betas for={}, start "
      "with Windows={}, service warnings={}, count downloads={}, look={}, scale={} %",
      json::enum_text(s.language), yes_no(s.auto_update), s.auto_update_time.value_or("right away"),
      yes_no(s.include_beta),
      s.beta_apps.empty() ? std::string("-") : fmt::to_string(fmt::join(s.beta_apps, ",")),
      yes_no(s.start_with_windows), yes_no(s.warn_services), yes_no(s.count_downloads),
      json::enum_text(s.theme), std::to_string(std::lround(s.ui_scale * 100.0f))));
  // Stays for every status other than the two handled below, and also for a loaded status while
  // the window has no catalog.
  std::string list_state = "loading";
  if (const auto* loaded = std::get_if<CatalogStatus::Loaded>(&app.catalog_status.value);
      loaded && app.catalog) {
    const Catalog& c = *app.catalog;
    // The Android number adds three lists: 4, 2 and 1 entries print 7.
    list_state =
        fill_placeholders("revision {}, {} programs, {} Docker/Python projects, {} Android apps{}",
                          std::to_string(c.revision), std::to_string(c.apps.size()),
                          std::to_string(c.packages.size()),
                          std::to_string(c.android.size() + c.play.size() + c.upcoming.size()),
                          loaded->from_cache ? ", offline copy" : "");
  } else if (const auto* failed = std::get_if<CatalogStatus::Failed>(&app.catalog_status.value)) {
    list_state = "failed: " + failed->text;
  }
  line(fill_placeholders("App list: {}", list_state));
  line(fill_placeholders("Hidden apps: {}", std::to_string(s.hidden_apps.size())));
  // Counts only the entries in use, so the number can be below the size of the stored map.
  const auto set_up = std::count_if(s.packages.begin(), s.packages.end(), [](const auto& entry) {
    return package_local_in_use(entry.second);
  });
  line(fill_placeholders("Docker/Python projects set up: {}", std::to_string(set_up)));
  // Only whether an address is set goes into the report; one made of white space counts as none.
  line(fill_placeholders("Portainer connected: {}",
                         trim_unicode(s.portainer.url).empty() ? "no" : "yes"));
  line("");
  line("Installed apps:");
  // Keeps the snapshot alive for the reference taken on the next line.
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  for (const auto& [id, r] : installed)
    line(fill_placeholders("  {} {} ({}){}{}{}", id, r.version.to_string(),
                           r.channel == Channel::Beta ? "beta" : "stable",
                           r.pinned ? ", pinned" : "",
                           r.managed ? "" : ", installed outside the launcher",
                           r.reg_key ? "" : ", not found in Installed apps"));
  if (installed.empty()) line("  (none)");
  line("");
  line("Last log lines:");
  std::vector<std::string> lines;
  // A log that cannot be read leaves the list empty, and the heading then stands alone.
  if (auto log = read_file(launcher_log_path(app.paths))) lines = log_lines(lossy_utf8(*log));
  // With 75 lines the output starts at index 15, with 40 at 0. The check comes before the
  // subtraction because the unsigned difference would wrap for a shorter log.
  const size_t first = lines.size() > 60 ? lines.size() - 60 : 0;
  for (size_t i = first; i < lines.size(); ++i) line("  " + lines[i]);
  // Everything is masked, the failure text and the log lines above all.
  return mask_diagnostics(out);
}

}  // namespace kvx
