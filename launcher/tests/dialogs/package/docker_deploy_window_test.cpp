// The package dialog of the demo Docker app in the real kvx-launcher window,
// against the demo repository served on 127.0.0.1, driven with the system's
// real input: a value typed into the settings form goes into the ZIP archive
// saved through the save dialog and into the stack created on a fake
// Portainer on 127.0.0.1. Screenshots go to <build>/test-artefacts.
//
// The controls are found on screenshots: text fields as filled boxes in the
// field column, the solid blue buttons in the body's first column, and the
// buttons of a row by their outlines.
// The fixture first: on Windows the test server's header brings windows.h,
// whose macros (ERROR) must come after the look's names.
#include "testing/launcher_window.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/src/foundation/settings.hpp"
#include "testing/fake_tool.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"
#include "testing/zip_reading.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using testing::Screen;
using testing::Span;

constexpr int kWidth = 1180;
// The package dialog's body: the window's width less 120, at most 800,
// centred, with the frame's margin of 22 around it.
constexpr int kBodyLeft = (kWidth - 800) / 2;
constexpr int kBodyRight = kBodyLeft + 800;
// The fields of the settings form start after the labels' 190-point cell
// and 8 points of space.
constexpr int kFieldColumn = kBodyLeft + 198;
// The scrolled part of the body, below the header and above the footer.
constexpr int kBodyTop = 150;
constexpr int kBodyBottom = 600;
// The solid blue of the main buttons.
constexpr std::uint8_t kAccent[3] = {0x2F, 0x7D, 0xF6};

// The dialog's surface: the colour of its left margin.
const std::uint8_t* surface(const Screen& s) {
  return s.at(kBodyLeft - 12, 360);
}

// Rows y0…y1 of column x whose pixel is `colour`, as runs.
std::vector<Span> runs_of(const Screen& s, int x, int y0, int y1, const std::uint8_t* colour,
                          int tolerance) {
  std::vector<Span> out;
  for (int y = y0; y < y1; ++y) {
    if (!s.same(x, y, colour, tolerance)) continue;
    if (!out.empty() && out.back().to == y)
      out.back().to = y + 1;
    else
      out.push_back(Span{y, y + 1});
  }
  return out;
}

// Columns x0…x1 of row y that differ from `colour`, as runs; gaps of up to
// `gap` pixels do not split a run.
std::vector<Span> drawn_in_row(const Screen& s, int y, int x0, int x1, const std::uint8_t* colour,
                               int gap) {
  std::vector<Span> out;
  for (int x = x0; x < x1; ++x) {
    if (s.same(x, y, colour, 10)) continue;
    if (!out.empty() && x - out.back().to <= gap)
      out.back().to = x + 1;
    else
      out.push_back(Span{x, x + 1});
  }
  return out;
}

// The fields of the settings form: boxes 18 to 30 rows high of one fill
// that is not the surface, reaching into the body's right part (the version
// box and the sections' fields are narrower).
std::vector<Span> form_fields(const Screen& s) {
  std::vector<Span> out;
  const int x = kFieldColumn + 150;
  for (const Span& r : s.runs(x, kBodyTop, kBodyBottom, surface(s), 3)) {
    if (r.size() < 18 || r.size() > 30) continue;
    const int y = int(r.middle()) + 6;
    if (s.same(x + 400, y, s.at(x, y), 3)) out.push_back(r);
  }
  return out;
}

// The solid blue buttons in the body's first column.
std::vector<Span> blue_buttons(const Screen& s) {
  std::vector<Span> out;
  for (const Span& r : runs_of(s, kBodyLeft + 6, kBodyTop, kBodyBottom, kAccent, 10))
    if (r.size() >= 26 && r.size() <= 36) out.push_back(r);
  return out;
}

// The demo repository, signed for this run by the demo's own tool, and a
// fake Portainer with one environment that records the stack it creates.
class DockerDeployWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    serve_demo_repository();
    if (HasFatalFailure()) return;

    // Docker does not run on this PC.
    fake_tool("docker", {.answers = {{.code = 1}}});

    portainer_.get("/api/endpoints", [](const httplib::Request& req, httplib::Response& res) {
      res.status = req.get_header_value("X-API-Key") == "tok-123" ? 200 : 401;
      res.set_content(R"([{"Id":3,"Name":"local"}])", "application/json");
    });
    portainer_.get("/api/stacks", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(stacks_.dump(), "application/json");
    });
    portainer_.handle("POST", "/api/stacks/create/standalone/string",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard lock(mu_);
                        const Json body = Json::parse(req.body);
                        Json stack = {{"Id", 11},
                                      {"Name", body["name"]},
                                      {"EndpointId", 3},
                                      {"Env", body["env"]},
                                      {"Status", 1}};
                        stacks_.push_back(stack);
                        created_ = body;
                        res.set_content(stack.dump(), "application/json");
                      });

    // The token is protected as the launcher's user protects it.
    Settings settings = quiet_settings();
    settings.portainer = {portainer_.base_url(), protect_for_launcher("tok-123").value(), false};
    write_settings(settings);
  }
  void TearDown() override { portainer_.stop(); }

  Json created() {
    std::lock_guard lock(mu_);
    return created_;
  }

  // The settings form once it stays in place for a second: the release
  // notes above it come with the release list, a moment after the files.
  std::optional<std::vector<Span>> settled_form() const {
    std::optional<std::vector<Span>> before;
    auto since = Clock::now();
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      const Screen s = screen();
      std::optional<std::vector<Span>> now;
      if (!s.empty())
        if (std::vector<Span> f = form_fields(s); f.size() >= 2) now = f;
      const bool same = now && before && now->front().from == before->front().from &&
                        now->front().to == before->front().to;
      if (!same) since = Clock::now();
      if (same && Clock::now() - since >= 1s) return now;
      before = now;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  void scroll_body(int notches) const {
    move_to(kBodyLeft + 400, (kBodyTop + kBodyBottom) / 2.0f);
    scroll(notches);
  }

  testing::NoProxyEnvironment no_proxy_;
  testing::HttpServer portainer_;
  std::mutex mu_;
  Json stacks_ = Json::array();
  Json created_;
};

TEST_F(DockerDeployWindow, ATypedValueGoesIntoTheZipAndIntoTheStackCreatedInPortainer) {
  ASSERT_FALSE(open_window({"--portable"}).empty());
  // The link opens the demo Docker app's package dialog.
  const testing::Outcome link = run_launcher({"--portable", "--url", "kvx://app/demo-stack"});
  EXPECT_EQ(link.code, 0) << link.err;

  // DEMO_PORT, the first field of the form, gets a new value.
  const auto form = settled_form();
  screenshot("docker-deploy");
  ASSERT_TRUE(form) << log();
  click(ImVec2(kBodyRight - 60, form->front().middle()));
  press("ctrl+a");
  type("9191");

  // "Save as ZIP…" is the third button of the row that "Copy setup
  // command", the first blue button, starts; its outlines show where.
  std::optional<Span> setup;
  for (int i = 0; i < 12 && !setup; ++i) {
    if (std::vector<Span> blue = blue_buttons(screen()); !blue.empty()) setup = blue.front();
    if (!setup) scroll_body(2);
  }
  ASSERT_TRUE(setup) << log();
  const Screen row_screen = screen();
  std::vector<Span> buttons;
  for (int y = setup->to - 1; y >= setup->to - 3 && buttons.size() < 3; --y) {
    buttons.clear();
    for (const Span& b : drawn_in_row(row_screen, y, kBodyLeft, kBodyRight, surface(row_screen), 3))
      if (b.size() >= 60) buttons.push_back(b);
  }
  screenshot("docker-deploy-server");
  ASSERT_GE(buttons.size(), 3u);
  const fs::path archive = root() / "saved" / "demo stack.zip";
  fs::create_directories(archive.parent_path());
  answer_saves(archive);
  click(ImVec2(buttons[2].middle(), setup->middle()));
  ASSERT_TRUE(eventually([&] { return fs::exists(archive); })) << log();
  // Written whole at once (replaced atomically), so it is read as it is.
  const testing::Outcome env_file = testing::unzip_entry(archive, "demo-stack/.env");
  EXPECT_EQ(env_file.code, 0) << env_file.err;
  EXPECT_NE(env_file.out.find("DEMO_PORT=9191\n"), std::string::npos) << env_file.out;

  // "Create in Portainer", the last blue button, once the environments and
  // the stacks are loaded.
  scroll_body(20);
  const auto create = find<Span>([](const Screen& s) -> std::optional<Span> {
    std::vector<Span> blue = blue_buttons(s);
    if (blue.empty() || blue.back().middle() < (kBodyTop + kBodyBottom) / 2.0f) return std::nullopt;
    return blue.back();
  });
  screenshot("docker-deploy-portainer");
  ASSERT_TRUE(create) << log();
  click(ImVec2(kBodyLeft + 40, create->middle()));
  ASSERT_TRUE(eventually([&] { return !created().is_null(); })) << log();
  const Json body = created();
  EXPECT_EQ(body["name"], "demo-stack");
  EXPECT_NE(body["stackFileContent"].get<std::string>().find("- stack.env"), std::string::npos)
      << body.dump();
  EXPECT_EQ(body["env"], Json::parse(R"([{"name":"DEMO_PORT","value":"9191"},
                                         {"name":"DEMO_GREETING","value":"Hello from KVX Demo Stack"}])"));
  // The stack is the app's from now on: saved with its environment.
  EXPECT_TRUE(eventually([&] {
    const Settings s = load_settings(paths());
    auto it = s.packages.find("demo-stack");
    return it != s.packages.end() && it->second.portainer_stack == 11u &&
           it->second.portainer_endpoint == 3u;
  })) << log();
  screenshot("docker-deploy-created");
  close_window();
}

}  // namespace
}  // namespace kvx
