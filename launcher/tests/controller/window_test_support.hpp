// What the tests of the window's controller, views and dialogs share: the
// German switch, the pushed actions as short texts, and a shell that records
// what the controller asked of it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/src/i18n.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/gui_context.hpp"
#include "ui/src/textures.hpp"

namespace kvx::window_testing {

// German while it lives, English again after.
struct German {
  explicit German(bool on) { set_language(on ? Language::German : Language::English); }
  ~German() { set_language(Language::English); }
};

// An action as a short text: its kind and the app or address it is about;
// "other" for a kind no test looks at.
struct ActionText {
  std::string operator()(const UiAction::Install& a) { return "Install " + a.app_id; }
  std::string operator()(const UiAction::InstallVersion& a) {
    return fmt::format("InstallVersion {} {}{}{}", a.app_id, a.version.to_string(),
                       a.is_beta ? " beta" : "",
                       a.installer ? " " + a.installer->file : std::string(" no installer"));
  }
  std::string operator()(const UiAction::InstallSet& a) { return "InstallSet " + a.set_id; }
  std::string operator()(const UiAction::InstallLauncher&) { return "InstallLauncher"; }
  std::string operator()(const UiAction::DeclineInstallOffer&) { return "DeclineInstallOffer"; }
  std::string operator()(const UiAction::OpenLogFolder&) { return "OpenLogFolder"; }
  std::string operator()(const UiAction::Launch& a) { return "Launch " + a.app_id; }
  std::string operator()(const UiAction::Uninstall& a) { return "Uninstall " + a.app_id; }
  std::string operator()(const UiAction::AskUninstall& a) { return "AskUninstall " + a.app_id; }
  std::string operator()(const UiAction::Reinstall& a) { return "Reinstall " + a.app_id; }
  std::string operator()(const UiAction::CancelJob& a) { return "CancelJob " + a.app_id; }
  std::string operator()(const UiAction::ResumeUpdates& a) { return "ResumeUpdates " + a.app_id; }
  std::string operator()(const UiAction::ToggleWatch& a) { return "ToggleWatch " + a.app_id; }
  std::string operator()(const UiAction::ToggleBeta& a) { return "ToggleBeta " + a.app_id; }
  std::string operator()(const UiAction::HideApp& a) { return "HideApp " + a.app_id; }
  std::string operator()(const UiAction::OpenFolder& a) { return "OpenFolder " + a.app_id; }
  std::string operator()(const UiAction::OpenDetails& a) { return "OpenDetails " + a.app_id; }
  std::string operator()(const UiAction::OpenPackage& a) { return "OpenPackage " + a.app_id; }
  std::string operator()(const UiAction::OpenReleaseNotes& a) {
    return "OpenReleaseNotes " + a.app_id;
  }
  std::string operator()(const UiAction::OpenSelectVersion& a) {
    return "OpenSelectVersion " + a.app_id;
  }
  std::string operator()(const UiAction::OpenGallery& a) {
    return fmt::format("OpenGallery {} {}", a.app_id, a.index);
  }
  std::string operator()(const UiAction::OpenDocument& a) {
    return "OpenDocument " + a.app_id + " " + a.doc_id + (a.from_details ? " details" : "");
  }
  std::string operator()(const UiAction::OpenUrl& a) { return "OpenUrl " + a.url; }
  std::string operator()(const UiAction::ApplySettings&) { return "ApplySettings"; }
  std::string operator()(const UiAction::CopyDiagnostics&) { return "CopyDiagnostics"; }
  std::string operator()(const UiAction::ShowToast& a) {
    return "ShowToast " + a.title + "|" + a.text;
  }
  std::string operator()(const UiAction::SavePackage& a) { return "SavePackage " + a.app_id; }
  template <class T>
  std::string operator()(const T&) {
    return "other";
  }
};

inline std::string describe(const UiAction& action) {
  return std::visit(ActionText{}, action.value);
}
inline std::vector<std::string> describe(const std::vector<UiAction>& actions) {
  std::vector<std::string> out;
  for (const UiAction& a : actions) out.push_back(describe(a));
  return out;
}

// Hands out a new texture id for every picture and frees nothing.
struct FakeUploader : TextureUploader {
  TextureId next = 1;
  TextureId create_texture(std::string_view, const ColorImage&, const TextureOptions&) override {
    return next++;
  }
  void free_texture(TextureId) noexcept override {}
};

// The shell as the controller sees it, recording what was asked of it.
struct FakeGui : GuiContext {
  double now = 10.0;
  TextureManager texture_manager{std::make_shared<FakeUploader>()};
  std::string clipboard;
  int closes = 0, focuses = 0, looks = 0;
  double input_time() const override { return now; }
  TextureManager& textures() override { return texture_manager; }
  void set_clipboard(std::string_view text) override { clipboard = text; }
  void close_window() override { ++closes; }
  void focus_window() override { ++focuses; }
  void apply_theme_and_scale() override { ++looks; }
};

// Applies, as the frame does after drawing, the pushed actions that only
// write the window's own state (the list's search text, group and category,
// toasts, an app's saved package choices) and keeps the others, in order,
// for the test to look at.
inline void apply_window_actions(LauncherApp& app, std::vector<UiAction>& actions) {
  FakeGui gui;
  std::vector<UiAction> kept;
  for (UiAction& action : actions) {
    const bool window_state = std::holds_alternative<UiAction::SetSearch>(action.value) ||
                              std::holds_alternative<UiAction::SelectGroup>(action.value) ||
                              std::holds_alternative<UiAction::SelectCategory>(action.value) ||
                              std::holds_alternative<UiAction::ShowToast>(action.value) ||
                              std::holds_alternative<UiAction::SavePackage>(action.value);
    if (window_state)
      apply_action(app, gui, std::move(action));
    else
      kept.push_back(std::move(action));
  }
  actions = std::move(kept);
}

}  // namespace kvx::window_testing
