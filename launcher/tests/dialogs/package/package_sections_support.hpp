// What the tests of the package dialog's deployment sections share: a
// Docker app "demo" at release 1.2.0 with one variant (compose.yaml and a
// .env template), its downloaded files, a dialog state with the env form
// filled in, and a window object with headless frames that take finished
// job results the way the dialog's frame does before it draws a section.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/src/docker.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"
#include "testing/imgui_harness.hpp"

namespace kvx::package_testing {

inline constexpr const char* kCompose =
    "services:\r\n  web:\r\n    image: nginx:1.27\r\n    env_file: .env\r\n"
    "    ports:\r\n      - \"${WEB_PORT}:80\"\r\n";
inline constexpr const char* kEnvTemplate =
    "# The port the page is served on\n"
    "WEB_PORT=8080\n"
    "# Password of the admin page\n"
    "ADMIN_PASSWORD=\n"
    "# GREETING=Hello\n";

inline DockerVariant demo_variant() {
  DockerVariant variant;
  variant.id = "basic";
  variant.name = "Basic";
  variant.is_default = true;
  variant.compose = "compose.yaml";
  variant.files = {{"compose.yaml", 100, std::string(64, 'c')}, {".env", 80, std::string(64, 'e')}};
  variant.env_files = {".env"};
  variant.bundle = {"basic.tar.gz", 300, std::string(64, 'b')};
  return variant;
}

inline AppEntry demo_app() {
  AppEntry app;
  app.id = "demo";
  app.name = "KVX Demo";
  app.kind = AppKind::Docker;
  ChannelPointer pointer;
  pointer.version = *parse_version("1.2.0");
  pointer.docker = DockerRelease{{demo_variant()}};
  app.channels[Channel::Stable] = pointer;
  return app;
}

inline std::vector<DownloadedFile> demo_files() {
  return {{"compose.yaml", kCompose}, {".env", kEnvTemplate}};
}

// The .env form as the dialog builds it, with the values entered.
inline EnvFileForm demo_form(std::map<std::string, std::string> values) {
  EnvFileForm form;
  form.name = ".env";
  form.template_text = kEnvTemplate;
  form.variables = read_env_template(form.template_text);
  for (const EnvVariable& variable : form.variables) values.emplace(variable.key, "");
  form.values = std::move(values);
  return form;
}

// The state once the files arrived and the user typed into the form.
inline PackageDialogState demo_state() {
  PackageDialogState state;
  state.app_id = "demo";
  state.variant = "basic";
  state.dir = "~/demo";
  state.stack_name = "demo";
  state.release = *parse_version("1.2.0");
  state.files = FilesResult(demo_files());
  state.env_files = {demo_form({{"WEB_PORT", "9090"}, {"ADMIN_PASSWORD", "s3cret pw"}})};
  return state;
}

// Waits for a slot's job (at most 30 s, so a broken job fails the test
// instead of hanging it) and empties the slot.
template <class T>
T wait_for(std::optional<Pending<T>>& slot) {
  EXPECT_TRUE(slot.has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (slot && std::chrono::steady_clock::now() < deadline) {
    if (std::optional<T> result = slot->take()) {
      slot.reset();
      return std::move(*result);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the job did not finish";
  throw std::runtime_error("job did not finish");
}

// The window object with the demo app in its catalog, and headless frames
// of one section.
class SectionFrames {
 public:
  SectionFrames() {
    app->catalog = Catalog{};
    app->catalog->packages.push_back(entry);
  }

  dialog_testing::TestApp app;
  testing::ImGuiHarness ui{ImVec2(1180, 900)};
  AppEntry entry = demo_app();
  DockerVariant variant = demo_variant();
  PackageDialogState state = demo_state();
  std::vector<UiAction> actions;
  // The section under test.
  std::function<void()> section;

  // Takes the results that have arrived, in the frame's order.
  void take_results() {
    if (state.environments_job)
      if (auto r = state.environments_job->take()) {
        state.environments_job.reset();
        apply_environments_result(*app, state, std::move(*r));
      }
    if (state.stacks_job)
      if (auto r = state.stacks_job->take()) {
        state.stacks_job.reset();
        apply_stacks_result(*app, state, std::move(*r));
      }
    if (state.stack_job)
      if (auto r = state.stack_job->take()) {
        state.stack_job.reset();
        apply_stack_result(*app, entry, state, std::move(*r), actions);
      }
    if (state.compose_job)
      if (auto r = state.compose_job->take()) {
        state.compose_job.reset();
        apply_compose_result(*app, entry, state, std::move(*r), actions);
      }
  }

  // The results, then the section; what they ask of the window's own state
  // is applied after, as the frame does.
  std::function<void()> body() {
    return [this] {
      take_results();
      section();
      window_testing::apply_window_actions(*app, actions);
    };
  }
  void frame() { ui.frame_in_window(body()); }
  std::string text() const { return ui.all_text(); }

  // Frames until `done` holds (at most 30 s of frames).
  void frames_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    frame();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      frame();
    }
    ASSERT_TRUE(done()) << text();
  }

  // Clicks the centre of a drawn text (button labels are drawn in capitals).
  void click(std::string_view label) {
    frame();
    std::optional<testing::DrawnText> at = ui.find_text(label);
    ASSERT_TRUE(at) << label << " is not drawn: " << text();
    ui.click(ImVec2((at->min.x + at->max.x) / 2, (at->min.y + at->max.y) / 2), body());
  }

  // The toasts as "TITLE|text".
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const Toast& t : app.app->toasts.toasts) out.push_back(t.title + "|" + t.text);
    return out;
  }
};

}  // namespace kvx::package_testing
