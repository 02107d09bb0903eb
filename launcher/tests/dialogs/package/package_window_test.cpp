// The package dialog in the real kvx-launcher window, against a signed
// repository on 127.0.0.1, on a private X display with openbox and real X
// input: a kvx:// link opens a Python app's dialog, whose "Check this PC"
// finds the package through a fake `py` and saves the version; a Docker
// app's dialog builds its settings form from the variant's bundle. The
// dialogs are kept as screenshots in <build>/test-artefacts, dark and
// English at the usual size, light and German at the smallest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/crypto.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "testing/fake_tool.hpp"
#include "testing/launcher_window.hpp"
#include "testing/tar_archive.hpp"

namespace kvx {
namespace {

using testing::tar_gz;

using namespace std::chrono_literals;
using testing::Screen;
using testing::Span;

// The frame's margin around a dialog's body.
constexpr float kMargin = 22;

// The open dialog's frame: centred, its body as wide as the window less 120
// within 560…800, its left margin plain surface from top to bottom.
struct Frame {
  float left = 0, top = 0, bottom = 0;
  std::uint8_t surface[3];
  float body_left() const { return left + kMargin; }
};
std::optional<Frame> dialog_frame(const Screen& s) {
  if (s.empty()) return std::nullopt;
  const float width = float(s.image.width), height = float(s.image.height);
  Frame f{};
  const float body = std::clamp(width - 120, 560.0f, 800.0f);
  f.left = std::round((width - body - 2 * kMargin) / 2);
  const int x = int(f.left) + 6, y = int(height / 2);
  for (int c = 0; c < 3; ++c) f.surface[c] = s.at(x, y)[c];
  if (s.same(int(f.left) - 5, y, f.surface, 12)) return std::nullopt;
  int top = y, bottom = y;
  while (top > 0 && s.same(x, top - 1, f.surface)) --top;
  while (bottom + 1 < int(height) && s.same(x, bottom + 1, f.surface)) ++bottom;
  if (bottom - top < 100) return std::nullopt;
  f.top = float(top - 1);
  f.bottom = float(bottom + 2);
  return f;
}

std::string file_json(const std::string& path, const std::string& bytes) {
  return fmt::format(R"({{ "path": "{}", "size": {}, "sha256": "{}" }})", path, bytes.size(),
                     sha256_hex(bytes));
}

class PackageWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    // Only "pip show" of my-tool answers: the window's own scan of this PC
    // finds nothing, so only the dialog's check can save the version.
    const testing::FakeAnswer fails{.code = 1};
    fake_tool(
        "py",
        {.answers = {{.any_argument = "my-tool", .out = "Name: my-tool\nVersion: 1.2\n"}, fails}});
    fake_tool("python", {.answers = {fails}});
    fake_tool("pipx", {.answers = {fails}});
    publish();
  }

  void publish() {
    const std::string compose = "services:\n  web:\n    image: nginx\n    env_file: .env\n";
    const std::string env =
        "# Password of the first admin; change it after the first login\n"
        "ADMIN_PASSWORD=\n"
        "# The port the web page listens on\nHTTP_PORT=8080\n"
        "# Mail server for notifications\n# MAIL_HOST=smtp.example.org\n";
    const std::string bundle = tar_gz({{"compose.yml", compose}, {".env.example", env}});
    repo().put("apps/stack/1.0.0/docker/web.tar.gz", bundle);
    for (const char* id : {"stack", "tool"})
      repo().put_signed(fmt::format("apps/{}/releases.json", id),
                        fmt::format(R"({{ "format": 1, "app_id": "{}", "releases": [] }})", id));
    const std::string docker = fmt::format(
        R"({{ "variants": [ {{ "id": "web", "name": "Web server", "name_de": "Webserver",
              "description": "One container with the web page and its database.",
              "description_de": "Ein Container mit der Webseite und ihrer Datenbank.",
              "default": true, "compose": "compose.yml", "files": [ {}, {} ],
              "env_files": [ ".env" ], "bundle": {} }} ] }})",
        file_json("compose.yml", compose), file_json(".env", env), file_json("web.tar.gz", bundle));
    repo().add_entry("packages", fmt::format(R"({{ "id": "stack", "name": "Stack", "kind": "docker",
        "summary": "A web page for your own server.",
        "summary_de": "Eine Webseite für den eigenen Server.",
        "description": "Runs the web page and its database with Docker Compose.",
        "description_de": "Betreibt die Webseite und ihre Datenbank mit Docker Compose.",
        "version_check": {{ "path": "/api/version",
                           "source": {{ "type": "json", "field": "version" }} }},
        "channels": {{ "stable": {{ "version": "1.0.0",
          "released_at": "2026-11-10T12:00:00Z", "docker": {} }} }} }})",
                                             docker));
    repo().add_entry("packages", R"({ "id": "tool", "name": "Tool", "kind": "pypi",
        "summary": "A command-line helper.", "summary_de": "Ein Kommandozeilen-Helfer.",
        "pypi": { "package": "my-tool" },
        "channels": { "stable": { "version": "1.4.0",
          "released_at": "2026-09-15T07:00:00Z" } } })");
    repo().publish();
  }

  // Opens the window at this size, once the catalog was asked for.
  bool start(const Settings& settings, int width, int height) {
    write_settings(settings);
    if (open_window().empty()) return false;
    if (width != 1180) resize_window(width, height);
    park_pointer();
    return shows([&](const Screen& s) { return int(s.image.width) == width; }) &&
           eventually([&] { return server().count("catalog.json") > 0; });
  }
  void open_link(const std::string& app_id) {
    const testing::Outcome second = run_launcher({"--url", "kvx://app/" + app_id});
    EXPECT_EQ(second.code, 0) << second.err;
  }
  // The dialog's frame once it has stood still for a second.
  std::optional<Frame> wait_dialog() const {
    std::optional<Frame> before;
    auto since = std::chrono::steady_clock::now();
    return find<Frame>([&](const Screen& s) -> std::optional<Frame> {
      std::optional<Frame> f = dialog_frame(s);
      const bool still = f && before && f->top == before->top && f->bottom == before->bottom;
      if (!still) since = std::chrono::steady_clock::now();
      before = f;
      if (still && std::chrono::steady_clock::now() - since >= 1s) return f;
      return std::nullopt;
    });
  }
};

TEST_F(PackageWindow, CheckThisPcSavesTheFoundVersionAndTheDockerFormIsBuilt) {
  ASSERT_TRUE(start(quiet_settings(), 1180, 720)) << log();

  open_link("tool");
  auto frame = wait_dialog();
  ASSERT_TRUE(frame) << log();
  screenshot("package-python-dark-en");
  // "Check this PC" is the only outlined button that stands at the body's
  // left edge: its border, 32 high less the rounded corners, where text and
  // the filled command boxes give shorter or longer runs.
  std::optional<Span> check;
  for (const Span& r : screen().runs(int(frame->body_left()), int(frame->top) + 90,
                                     int(frame->bottom) - 60, frame->surface))
    if (r.size() >= 24 && r.size() <= 34) check = r;
  ASSERT_TRUE(check) << log();
  click(ImVec2(frame->body_left() + 30, check->middle()));
  EXPECT_TRUE(eventually([&] {
    const Settings s = load_settings(paths());
    auto it = s.packages.find("tool");
    return it != s.packages.end() && it->second.version == "1.2.0" && it->second.checks_pc;
  })) << log();
  // The frame that saved the version shows it beside the button.
  park_pointer();
  screenshot("package-python-checked");
  press("Escape");

  open_link("stack");
  ASSERT_TRUE(eventually([&] { return server().count("apps/stack/1.0.0/docker/web.tar.gz") > 0; }))
      << log();
  ASSERT_TRUE(wait_dialog()) << log();
  screenshot("package-docker-dark-en");
  EXPECT_EQ(server().count("apps/stack/1.0.0/docker/web.tar.gz"), 1u);
  press("Escape");
  close_window();
}

TEST_F(PackageWindow, GermanAndLightAtTheSmallestSize) {
  Settings settings = quiet_settings();
  settings.language = Language::German;
  settings.theme = Theme::Light;
  ASSERT_TRUE(start(settings, 860, 540)) << log();
  for (const char* id : {"tool", "stack"}) {
    open_link(id);
    ASSERT_TRUE(wait_dialog()) << id << log();
    screenshot(fmt::format("package-{}-light-de-small", id));
    // The rest of the body, scrolled into view with the wheel.
    move_to(430, 270);
    scroll(30);
    screenshot(fmt::format("package-{}-light-de-small-end", id));
    park_pointer();
    press("Escape");
  }
  close_window();
}

}  // namespace
}  // namespace kvx
