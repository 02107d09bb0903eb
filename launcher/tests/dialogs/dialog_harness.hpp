// Headless frames of the window's dialog step: a window object over a fresh
// data folder (no worker), a root window standing for the panels, and the
// open dialog drawn by the real dialog frame each frame, with the actions it
// pushes collected (those that only write the window's own state, such as
// toasts and saved package choices, applied as the frame does). Also small builders for catalog
// records and the actions as short texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "core/src/datetime.hpp"
#include "core/src/i18n.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "sys/src/lock.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/isolated_user.hpp"

namespace kvx::dialog_test {

using window_testing::describe;
using window_testing::German;

inline Version v(const char* text) {
  return *parse_version(text);
}

inline ChannelPointer pointer(const char* version, std::optional<uint64_t> installer_size = 1024) {
  ChannelPointer p;
  p.version = v(version);
  p.released_at = *parse_date_time("2025-03-05T10:00:00Z");
  if (installer_size) {
    p.installer = InstallerFile{};
    p.installer->size = *installer_size;
  }
  return p;
}

inline AppEntry windows_app(std::string id, std::string name) {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = AppKind::App;
  return a;
}

inline InstalledApp installed(const std::string& id, const char* version) {
  InstalledApp r;
  r.id = id;
  r.name = "Recorded " + id;
  r.version = v(version);
  r.exe = "/opt/" + id + "/" + id + ".exe";
  r.install_dir = "/opt/" + id;
  return r;
}

inline ReleaseInfo release(const char* version, Channel channel = Channel::Stable,
                           std::string notes = {}, bool installer = true) {
  ReleaseInfo r;
  r.version = v(version);
  r.channel = channel;
  r.released_at = *parse_date_time("2025-03-05T10:00:00Z");
  r.notes = std::move(notes);
  if (installer) {
    r.installer = InstallerFile{};
    r.installer->size = 2 * 1024 * 1024;
    r.installer->file = std::string("setup-") + version + ".exe";
  }
  return r;
}

// The window object and the frames of its dialog step.
class DialogWindow {
 public:
  DialogWindow() {
    const auto dir = user_ / "data";
    std::filesystem::create_directories(dir);
    app_ = std::make_unique<LauncherApp>(**sys::FileLock::try_acquire(dir / "launcher.lock"));
    app_->paths.dir = dir;
    app_->state = std::make_shared<SharedState>(State{});
    app_->catalog = Catalog{};
  }

  LauncherApp& app() { return *app_; }
  testing::ImGuiHarness& ui() { return ui_; }
  std::vector<UiAction>& actions() { return actions_; }
  std::vector<std::string> pushed() const { return describe(actions_); }
  uint64_t frame_number() const { return frame_; }
  bool closed_last = false;  // the last frame closed a dialog

  void install(const InstalledApp& record) {
    auto guard = app_->state->lock();
    guard->apps[record.id] = record;
  }

  // One frame: the panels' root window, then the dialog step.
  void frame() {
    ui_.frame([&] {
      const ImGuiIO& io = ImGui::GetIO();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("kvx_root", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus |
                       ImGuiWindowFlags_NoSavedSettings);
      ImGui::End();
      closed_last = dialog_step(*app_, ++frame_, actions_);
      window_testing::apply_window_actions(*app_, actions_);
    });
  }
  // Applies what was pushed outside a frame (a job's result taken by a
  // test) as the frame would.
  void apply_pushed() { window_testing::apply_window_actions(*app_, actions_); }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // A frame in which the app's slot stays empty: the dialog step draws
  // nothing and forgets the last draw.
  void empty_frame() { frame(); }

  // Hover for two frames (ImGui finds the hovered window from the frame
  // before), then press and release at `pos`, one frame each.
  void click(ImVec2 pos) {
    ui_.move_mouse(pos);
    frame();
    frame();
    ui_.mouse_down(0);
    frame();
    ui_.mouse_up(0);
    frame();
  }
  // Clicks the centre of the drawn text (button labels are drawn in capitals).
  bool click_text(std::string_view text) {
    std::optional<testing::DrawnText> found = ui_.find_text(text);
    if (!found) return false;
    click(ImVec2((found->min.x + found->max.x) / 2, (found->min.y + found->max.y) / 2));
    return true;
  }
  void press_key(int glfw_key) {
    ui_.key_down(glfw_key);
    frame();
    ui_.key_up(glfw_key);
    frame();
  }

 private:
  testing::IsolatedUser user_;
  testing::ImGuiHarness ui_;
  std::unique_ptr<LauncherApp> app_;
  std::vector<UiAction> actions_;
  uint64_t frame_ = 0;
};

}  // namespace kvx::dialog_test
