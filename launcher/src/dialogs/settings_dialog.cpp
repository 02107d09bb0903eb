/*
 * Draws a SettingsForm as widgets each frame and turns it back into a Settings record when the
 * user saves. settings_dialog first collects a finished connection test, then draws the sections
 * in a scroll area and the footer below it. The sections write straight into the form's copy,
 * while the time and the token are edited as raw text and converted only on save or test. Save
 * runs the form through settings_to_save and queues the result as an action; the dialog stays open
 * if that fails. The test runs as a job whose handle and result live in the form, so they carry
 * over from frame to frame.
 */
#include "launcher/src/dialogs/settings_dialog.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/clock_time.hpp"
#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/deploy/portainer.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/version.hpp"
#include "launcher/src/net/repo.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

namespace {

constexpr float kWidth = 620;

// The stored token is there but cannot be read (another user's, a lost
// key): the field opened empty although the user has a token.
bool stored_token_unreadable(const Settings& settings) {
  // An empty stored value means that there is no token, not that it is unreadable, so it is ruled
  // out first.
  return !settings.portainer.api_key.empty() && !unprotect_secret(settings.portainer.api_key);
}

}  // namespace

bool settings_form_valid(const SettingsForm& form) {
  // The time counts only while both choices are on: with "Right away" selected, leftover text in
  // the time field does not block Save.
  return !(form.settings.auto_update && form.daily && !parse_clock_time(form.time_text));
}

Result<Settings> settings_to_save(const SettingsForm& form, const Settings& current) {
  const Settings& edited = form.settings;
  // Each setting with a widget in this dialog needs its own line below; without one, Save would
  // quietly send the window's value instead of the user's edit.
  Settings s = current;
  s.language = edited.language;
  s.theme = edited.theme;
  s.ui_scale = edited.ui_scale;
  s.auto_update = edited.auto_update;
  s.include_beta = edited.include_beta;
  s.beta_apps = edited.beta_apps;
  s.start_with_windows = edited.start_with_windows;
  s.warn_services = edited.warn_services;
  s.close_after_launch = edited.close_after_launch;
  s.count_downloads = edited.count_downloads;
  s.hidden_apps = edited.hidden_apps;
  s.portainer = edited.portainer;
  // Cleared first because the copy of `current` brought its old time along, which would otherwise
  // survive a switch to "Right away". The check below ignores auto_update, so a valid time is kept
  // while automatic updates are off. Hour 7 and minute 5 are written as "07:05".
  s.auto_update_time.reset();
  if (form.daily)
    if (auto time = parse_clock_time(form.time_text))
      s.auto_update_time = fmt::format("{:02}:{:02}", time->hour, time->minute);
  // Replaces the raw address that came with the portainer record above. Trimming comes first,
  // since a blank after the last '/' would hide it from the slash removal.
  s.portainer.url =
      std::string(without_trailing_slashes(trim_unicode(form.settings.portainer.url)));
  const std::string token = trimmed(form.token_text);
  // The portainer record copied above already holds the protected token from the form, so this
  // branch has nothing to do.
  if (token.empty() && stored_token_unreadable(form.settings)) {
    // Keep what is stored: an empty field here only means it could not be
    // shown, and saving must not throw the user's token away.
  } else {
    // Also reached with an empty field when the stored token is readable or absent, so clearing
    // the field replaces the old token. On an error KVX_TRY returns at once, and only the local
    // copy `s` has been changed by then.
    s.portainer.api_key = KVX_TRY(protect_secret(token));
  }
  // std::clamp would pass a NaN through, because every comparison with it is false; so anything
  // not finite becomes 1.0 before clamping. An infinite size also gives 1.0, not the maximum.
  s.ui_scale = std::isfinite(s.ui_scale) ? std::clamp(s.ui_scale, kMinUiScale, kMaxUiScale) : 1.0f;
  return s;
}

bool connection_test_enabled(const SettingsForm& form) {
  // Looks at the typed token, not the stored one: if the stored token could not be read and the
  // field is empty, the button stays disabled. Blanks alone count as empty.
  return !trim_unicode(form.settings.portainer.url).empty() &&
         !trim_unicode(form.token_text).empty() && !form.test_job;
}

Result<PortainerSettings> connection_test_settings(const SettingsForm& form) {
  PortainerSettings settings;
  settings.url = trimmed(form.settings.portainer.url);
  // The token comes from the text field, so an entry can be tested before it is saved; the form's
  // stored api_key is not used here.
  settings.api_key = KVX_TRY(protect_secret(trimmed(form.token_text)));
  settings.insecure = form.settings.portainer.insecure;
  return settings;
}

void start_connection_test(SettingsForm& form, RepaintRequest repaint) {
  form.test_result.reset();
  form.test_job.reset();
  auto settings = connection_test_settings(form);
  if (!settings) {
    // The outer optional says whether there is a result, the inner value whether it is a success
    // text or an error text. With test_job still empty here, the button stays enabled for another
    // try.
    form.test_result = tl::unexpected(settings.error().chain_text());
    return;
  }
  // The job owns its settings by value, so editing or closing the form during the test does not
  // change what it connects with.
  form.test_job = spawn(std::move(repaint), [settings = std::move(*settings)] {
    return portainer_connection_test(settings);
  });
}

void collect_connection_test(SettingsForm& form) {
  take_result(form.test_job, [&](auto result) { form.test_result = std::move(result); });
}

bool portainer_address_unencrypted(std::string_view url) {
  const std::string_view text = trim_unicode(url);
  constexpr std::string_view kPlain = "http://";
  // std::equal below reads as many characters from `text` as kPlain has, so a shorter address must
  // be turned away first.
  if (text.size() < kPlain.size()) return false;
  return std::equal(kPlain.begin(), kPlain.end(), text.begin(), [](char a, char b) {
    return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
  });
}

std::string_view portainer_unencrypted_warning() {
  return tr(
      "This address is not encrypted (http): the access token would travel unencrypted. Use an "
      "https address if your Portainer offers one.");
}

std::string scale_label(float scale) {
  // Rounds because the float sizes are not exact: 0.9f times 100 is slightly below 90 and would be
  // cut to 89.
  return fmt::format("{} %", std::lround(static_cast<double>(scale) * 100.0));
}

std::optional<std::string_view> updates_hint(bool auto_update, bool daily) {
  // Tested before `daily`, because the form keeps its daily choice while automatic updates are
  // off.
  if (!auto_update) return tr("Otherwise you decide when to update.");
  if (daily)
    return tr(
        "Once a day at this time – or at the next start if the PC was off. With \"Start with "
        "Windows\" this also happens while the window is closed; installers that need "
        "administrator rights wait for you.");
  return std::nullopt;
}

std::string_view autostart_hint(bool installed_copy) {
  return installed_copy ? tr("Keeps running in the notification area when you close the window, "
                             "checks for updates and notifies you.")
                        : tr("Only available for the installed launcher.");
}

std::string beta_apps_names(const LauncherApp& app, const std::vector<std::string>& ids) {
  // The shared pointer must outlive the reference and the iterators taken from the snapshot below.
  const std::shared_ptr<const InstalledSnapshot> held = installed_apps(app);
  const InstalledSnapshot& installed = *held;
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    // The catalog's name wins, then the installed record's, then the bare id. An app that has left
    // the catalog therefore still appears in the list that "Reset" clears.
    const AppEntry* entry = app.catalog ? find_app(*app.catalog, id) : nullptr;
    if (entry) {
      out += entry->name;
    } else if (auto it = installed.find(id); it != installed.end()) {
      out += it->second.name;
    } else {
      out += id;
    }
  }
  return out;
}

std::optional<std::string> signing_key_line(const LauncherApp& app) {
  if (!app.worker || !app.worker->repo) return std::nullopt;
  std::string joined;
  for (const std::string& fingerprint : key_fingerprints(app.worker->repo->keys)) {
    if (!joined.empty()) joined += ", ";
    joined += fingerprint;
  }
  return tr_fmt("Signing key: {}", joined);
}

namespace {

Color label_color() {
  return palette().muted_text;
}

void field_label(std::string_view text) {
  dp::label(text, body_font(12.5f), label_color());
}

// Writes the choice into `value` the moment a row is clicked. `shown` is passed separately so that
// the closed box can display a value that matches no row.
template <class T>
void combo(const char* id, float width, const std::string& shown,
           const std::vector<std::pair<std::string, T>>& items, T& value,
           const std::function<bool(const T&)>& selected) {
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, shown.c_str())) {
    for (const auto& [text, item] : items)
      if (ImGui::Selectable(text.c_str(), selected(item))) value = item;
    ImGui::EndCombo();
  }
}

void language_section(SettingsForm& form) {
  caption(tr("Language"));
  std::vector<std::pair<std::string, Language>> items;
  for (Language l : {Language::Auto, Language::English, Language::German})
    items.emplace_back(std::string(language_choice_label(l)), l);
  combo<Language>("##kvx-language", 280, std::string(language_choice_label(form.settings.language)),
                  items, form.settings.language,
                  [&](const Language& l) { return l == form.settings.language; });
}

void appearance_section(SettingsForm& form) {
  caption(tr("Appearance"));
  ImGui::AlignTextToFramePadding();
  field_label(tr("Look"));
  ImGui::SameLine();
  std::vector<std::pair<std::string, Theme>> themes;
  for (Theme t : {Theme::Dark, Theme::Light, Theme::System})
    themes.emplace_back(std::string(theme_label(t)), t);
  combo<Theme>("##kvx-theme", 170, std::string(theme_label(form.settings.theme)), themes,
               form.settings.theme, [&](const Theme& t) { return t == form.settings.theme; });
  ImGui::SameLine(0, 16);
  field_label(tr("Size"));
  ImGui::SameLine();
  std::vector<std::pair<std::string, float>> scales;
  for (float scale : kScaleChoices) scales.emplace_back(scale_label(scale), scale);
  // Exact float comparison works for sizes picked here, as they are assigned unchanged from
  // kScaleChoices. Another stored size, such as 1.2, shows as "120 %" with no row marked.
  combo<float>("##kvx-scale", 100, scale_label(form.settings.ui_scale), scales,
               form.settings.ui_scale,
               [&](const float& scale) { return scale == form.settings.ui_scale; });
}

void updates_section(const LauncherApp& app, SettingsForm& form, bool installed_copy) {
  const Palette& p = palette();
  Settings& s = form.settings;
  caption(tr("Updates"));
  // ImGui reads a label up to its terminating zero, so the views that tr returns must end in one
  // for this use of data().
  ImGui::Checkbox(tr("Install updates automatically").data(), &s.auto_update);
  if (s.auto_update) {
    ImGui::Indent(24);
    if (ImGui::RadioButton(tr("Right away").data(), !form.daily)) form.daily = false;
    ImGui::SameLine();
    if (ImGui::RadioButton(tr("Daily at").data(), form.daily)) form.daily = true;
    ImGui::SameLine();
    // Worked out after the radio buttons, so a click on them counts at once, but before the field,
    // so its color follows typed text one frame later.
    const bool bad = form.daily && !parse_clock_time(form.time_text);
    ImGui::BeginDisabled(!form.daily);
    {
      ScopedFont mono(mono_font(12.5f));
      dp::text_field("##kvx-time", form.time_text, 60, {}, false, bad ? ERROR : p.text);
    }
    ImGui::EndDisabled();
    ImGui::Unindent(24);
  }
  if (auto hint = updates_hint(s.auto_update, form.daily)) dp::hint_label(*hint);

  ImGui::Checkbox(tr("Get beta versions").data(), &s.include_beta);
  // The single-app list matters only while betas are not on in general. "Reset" empties the form's
  // list, which takes effect with Save.
  if (!s.beta_apps.empty() && !s.include_beta) {
    const std::string names = tr_fmt("Betas of single apps: {}", beta_apps_names(app, s.beta_apps));
    dp::WrapRow row;
    row.next(dp::text_width(names, body_font(12)));
    ImGui::AlignTextToFramePadding();
    dp::hint_label(names);
    row.next(button_size(tr("Reset")).x);
    if (button(tr("Reset"), ButtonStyle::plain()).clicked) s.beta_apps.clear();
  }

  ImGui::BeginDisabled(!installed_copy);
  ImGui::Checkbox(tr("Start with Windows (notification area)").data(), &s.start_with_windows);
  ImGui::EndDisabled();
  dp::hint_label(autostart_hint(installed_copy));
  // Disabling blocks clicks but keeps the value: a warn_services that was on stays on in the form
  // and is saved that way, even while autostart is off.
  ImGui::BeginDisabled(!installed_copy || !s.start_with_windows);
  ImGui::Checkbox(tr("Notify me when a Windows service of an app stops").data(), &s.warn_services);
  ImGui::EndDisabled();
}

void behavior_section(SettingsForm& form) {
  caption(tr("Behavior"));
  ImGui::Checkbox(tr("Close the launcher after opening an app").data(),
                  &form.settings.close_after_launch);
  ImGui::Checkbox(tr("Count downloads and installations anonymously").data(),
                  &form.settings.count_downloads);
  dp::hint_label(
      tr("Helps Tarnwick see which apps are used. Only the app, its version and whether it was "
         "downloaded or installed are sent – nothing about you or this PC."));
}

void portainer_section(const LauncherApp& app, SettingsForm& form) {
  PortainerSettings& portainer = form.settings.portainer;
  caption(tr("Docker & Portainer"));
  dp::hint_label(
      tr("With your Portainer the launcher creates and updates Docker projects as stacks. "
         "Everything stays between this PC and your Portainer."));
  // Pushed and popped outside the table's `if`, so the style stack stays balanced even when
  // BeginTable returns false.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 6));
  if (ImGui::BeginTable("kvx-portainer", 2)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    field_label(tr("Address"));
    ImGui::TableNextColumn();
    {
      ScopedFont mono(mono_font(12.5f));
      dp::text_field("##kvx-portainer-url", portainer.url, 320, "https://portainer.example:9443");
    }
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    field_label(tr("Access token"));
    ImGui::TableNextColumn();
    {
      ScopedFont mono(mono_font(12.5f));
      dp::text_field("##kvx-portainer-token", form.token_text, 320, {}, true);
    }
    // Skips the label column, so the checkbox lines up under the two text fields.
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    ImGui::Checkbox(tr("Allow a self-signed certificate").data(), &portainer.insecure);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  if (portainer_address_unencrypted(portainer.url))
    dp::label(portainer_unencrypted_warning(), body_font(12.5f), WARNING, true);
  dp::hint_label(
      tr("Create the token in Portainer under My account → Access tokens. It is stored "
         "encrypted for your Windows account."));

  // Read before the button, which may start a job, so the spinner first appears in the frame after
  // the click.
  const bool running = form.test_job.has_value();
  if (button(tr("Test connection"), ButtonStyle::plain(), connection_test_enabled(form)).clicked)
    start_connection_test(form, app.worker ? app.worker->gui : RepaintRequest{});
  if (running) {
    ImGui::SameLine();
    dp::spinner_in(16, ACCENT);
  }
  if (form.test_result) {
    if (*form.test_result)
      dp::label(**form.test_result, body_font(12.5f), dp::by_mode(rgb(0x219351), SUCCESS));
    else
      dp::label(form.test_result->error(), body_font(12.5f), error_text_color(), true);
  }
}

void hidden_apps_section(SettingsForm& form) {
  caption(tr("Hidden apps"));
  std::vector<std::string>& hidden = form.settings.hidden_apps;
  ImGui::AlignTextToFramePadding();
  // The count is drawn before "Show all" can empty the list, so it drops to 0 in the next frame.
  dp::label(tr_fmt("{} hidden", std::to_string(hidden.size())), body_font(14), palette().body_text);
  if (!hidden.empty()) {
    ImGui::SameLine();
    if (button(tr("Show all"), ButtonStyle::plain()).clicked) hidden.clear();
  }
}

void about_section(const LauncherApp& app, std::vector<UiAction>& actions, bool installed_copy) {
  const Palette& p = palette();
  caption(tr("About"));
  dp::label(fmt::format("KVX Launcher {}", launcher_version()), body_font(14), p.text);
  if (app.config) dp::label(app.config->repository_url, mono_font(12), p.muted_text, true);
  if (auto keys = signing_key_line(app)) dp::label(*keys, mono_font(11.5f), p.faint_text, true);

  // German labels are longer: the buttons go on in a new line rather than
  // being cut at the body's edge.
  dp::WrapRow row;
  // Measures and draws the same label, so the width used for wrapping fits the button that
  // follows.
  auto next_button = [&row](std::string_view label) {
    row.next(button_size(label).x);
    return button(label, ButtonStyle::plain()).clicked;
  };
  const std::string feedback = app.config ? trimmed(app.config->feedback_url) : std::string();
  if (!feedback.empty()) {
    if (next_button(tr("Report a bug or suggest a feature")))
      actions.push_back(UiAction{UiAction::OpenUrl{feedback}});
    // IsItemHovered asks about the item drawn last, so this must directly follow the button. The
    // "%s" keeps a '%' in the address from being read as a format directive.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", feedback.c_str());
  }
  if (next_button(tr("Copy diagnostics"))) actions.push_back(UiAction{UiAction::CopyDiagnostics{}});
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Versions, settings and the last log lines for a bug report – "
                               "without your user folder and server addresses.")
                                .data());
  if (next_button(tr("Open log folder"))) actions.push_back(UiAction{UiAction::OpenLogFolder{}});
  // The order matters: next_button draws as it is called, so testing installed_copy first keeps
  // the button out of the installed launcher.
  if (!installed_copy && next_button(tr("Install launcher")))
    actions.push_back(UiAction{UiAction::InstallLauncher{}});
}

void settings_body(const LauncherApp& app, SettingsForm& form, std::vector<UiAction>& actions) {
  ImGui::PushItemWidth(-1);
  // The wrap position is measured from the window's left edge, hence the cursor position plus the
  // remaining width, less 8 pixels of margin.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 8);
  const bool installed_copy = is_installed_copy(app.paths);
  language_section(form);
  appearance_section(form);
  updates_section(app, form, installed_copy);
  behavior_section(form);
  portainer_section(app, form);
  hidden_apps_section(form);
  about_section(app, actions, installed_copy);
  ImGui::PopTextWrapPos();
  ImGui::PopItemWidth();
}

}  // namespace

bool settings_dialog(const LauncherApp& app, SettingsForm& form, std::vector<UiAction>& actions) {
  dp::fix_content_width(kWidth);
  dialog_title(tr("Settings"));
  // Runs before the body, so a finished test shows its result in this same frame.
  collect_connection_test(form);
  // Leaves 220 pixels of the window for the rest, within limits: a height of 720 gives 500, 900
  // stops at 560 and 400 is raised to 240.
  const float max_height = dp::clamp_to(ImGui::GetIO().DisplaySize.y - 220, 240, 560);
  dp::bounded_scroll_area("##kvx-settings-body", kWidth, max_height,
                          [&] { settings_body(app, form, actions); });
  // Checked after the body, so edits made in this frame already decide whether Save is enabled.
  const bool valid = settings_form_valid(form);
  if (form.save_error) dp::label(*form.save_error, body_font(12.5f), error_text_color(), true);
  bool open = true;
  dialog_footer([&](DialogFooter& row) {
    if (row.button(tr("Save"), ButtonStyle::solid(ACCENT), valid).clicked) {
      // Merges with app.settings as they are at the click, not as they were when the dialog
      // opened.
      auto saved = settings_to_save(form, app.settings);
      if (!saved) {
        // Nothing is saved: the token would be lost or kept readable.
        form.save_error = tr_fmt("The settings were not saved: {}", saved.error().chain_text());
      } else {
        actions.push_back(
            UiAction{UiAction::ApplySettings{std::make_unique<Settings>(std::move(*saved))}});
        open = false;
      }
    }
    // Cancel queues no action, so the edits stay in the form and never reach app.settings.
    if (row.button(tr("Cancel"), ButtonStyle::plain()).clicked) open = false;
  });
  return open;
}

bool draw_settings_dialog(SettingsDialog& dialog, const LauncherApp& app,
                          std::vector<UiAction>& actions) {
  return settings_dialog(app, dialog.form, actions);
}

}  // namespace kvx
