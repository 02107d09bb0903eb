/*
 * Runs the launcher against a repository built in memory, sends it real input and judges it by
 * captured pixels. SetUp builds the environment that the window and any second start share; a test
 * then publishes its catalog before open_window starts the program and notes where its window
 * lies. Pointer input adds that place to window points, so clicks need an opened window. Captures
 * come back as Screen values, whose comparisons ignore alpha, and the polling methods repeat them
 * until a condition holds or time runs out.
 */
#include "testing/launcher_window.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/crypto.hpp"
#include "testing/fake_dialogs.hpp"
#include "testing/fake_tool.hpp"
#include "testing/launcher_window_os.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the pointer or a key rests so that the window draws a frame
// with it, even on a busy machine.
constexpr auto kRest = 150ms;

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string launcher_program() {
  return KVX_LAUNCHER_PATH;
}

std::string registry_tool() {
  return KVX_REG_PATH;
}

// ---- Screen -------------------------------------------------------------------------

bool Screen::inside(int x, int y) const {
  return x >= 0 && y >= 0 && x < static_cast<int>(image.width) &&
         y < static_cast<int>(image.height);
}

// Does no bounds check, so the point must pass inside() first. Pixels are four bytes each, row
// after row: in an image 100 wide, (2, 1) starts at byte (1 * 100 + 2) * 4 = 408.
const std::uint8_t* Screen::at(int x, int y) const {
  return &image.pixels[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 4];
}

// The tolerance is inclusive and applies to each channel alone: with 6, a red of 106 matches 100
// and 107 does not.
bool Screen::same(int x, int y, const std::uint8_t* colour, int tolerance) const {
  const std::uint8_t* p = at(x, y);
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(p[c]) - int(colour[c])) > tolerance) return false;
  return true;
}

// Clamps the rectangle to the image, so one that lies outside or is turned inside out gives an
// empty result. Fractions are cut off and the far edges are exclusive: x from 10.7 to 13.2 takes
// columns 10, 11 and 12.
std::vector<std::uint8_t> Screen::crop(const PlacedRect& r) const {
  std::vector<std::uint8_t> out;
  const auto x0 = static_cast<uint32_t>(std::max(0.0f, r.min.x));
  const auto y0 = static_cast<uint32_t>(std::max(0.0f, r.min.y));
  const auto x1 = std::min(image.width, static_cast<uint32_t>(std::max(0.0f, r.max.x)));
  const auto y1 = std::min(image.height, static_cast<uint32_t>(std::max(0.0f, r.max.y)));
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x)
      for (uint32_t c = 0; c < 3; ++c) out.push_back(image.pixels[(y * image.width + x) * 4 + c]);
  return out;
}

// Compares each channel with the same channel of the first pixel, which i % 3 finds. An empty crop
// is not plain, so a misplaced rectangle cannot pass as an empty area.
bool Screen::plain(const PlacedRect& r) const {
  const std::vector<std::uint8_t> p = crop(r);
  for (size_t i = 3; i < p.size(); ++i)
    if (p[i] != p[i % 3]) return false;
  return !p.empty();
}

bool Screen::like(const PlacedRect& r, const Screen& other, const PlacedRect& other_r) const {
  const std::vector<std::uint8_t> a = crop(r), b = other.crop(other_r);
  // Only the byte counts are compared, not the shapes; callers should pass rectangles of the same
  // width and height. Empty crops never match.
  if (a.size() != b.size() || a.empty()) return false;
  size_t off = 0;
  for (size_t i = 0; i < a.size(); ++i) off += std::abs(int(a[i]) - int(b[i])) > 24;
  // Strictly under one percent: a 10 by 10 area has 300 channel values, so 2 that differ by more
  // than 24 pass (200 < 300) and 3 fail.
  return off * 100 < a.size();
}

double Screen::brightness(const PlacedRect& r) const {
  const std::vector<std::uint8_t> p = crop(r);
  double sum = 0;
  for (std::uint8_t v : p) sum += v;
  return p.empty() ? 0 : sum / static_cast<double>(p.size());
}

std::vector<Span> Screen::runs(int x, int y0, int y1, const std::uint8_t* colour,
                               int tolerance) const {
  std::vector<Span> out;
  // Catches a negative x, which the loop would miss because it tests only x + 2.
  if (!inside(x, 0)) return out;
  for (int y = std::max(0, y0); y < y1 && inside(x + 2, y); ++y) {
    const bool drawn = !same(x, y, colour, tolerance) || !same(x + 1, y, colour, tolerance) ||
                       !same(x + 2, y, colour, tolerance);
    if (!drawn) continue;
    // A run's end is exclusive, so a drawn row that equals it extends the run. Rows 4, 5 and 9
    // give [4, 6) and [9, 10).
    if (!out.empty() && out.back().to == y)
      out.back().to = y + 1;
    else
      out.push_back(Span{y, y + 1});
  }
  return out;
}

PlacedRect inset(const PlacedRect& r, float by) {
  return PlacedRect{ImVec2(r.min.x + by, r.min.y + by), ImVec2(r.max.x - by, r.max.y - by)};
}

// ---- TestRepository -------------------------------------------------------------------

TestRepository& TestRepository::add(const WindowsApp& app) {
  // Serves the installer as a side effect of describing it, so the size and hash in the JSON come
  // from the very bytes served. Texts go in unescaped and must not contain quotes or backslashes.
  auto release = [&](const WindowsRelease& r, bool with_channel) {
    server_.put(fmt::format("apps/{}/{}/{}-setup.exe", app.id, r.version, app.id), r.installer);
    return fmt::format(
        R"({{ "version": "{}",{} "released_at": "{}",
              "installer": {{ "file": "{}-setup.exe", "size": {}, "sha256": "{}",
                              "kind": "exe", "silent_args": "/S", "admin": false }} }})",
        r.version, with_channel ? R"( "channel": "stable",)" : "", r.released_at, app.id,
        r.installer.size(), sha256_hex(r.installer));
  };
  std::vector<std::string> members{fmt::format(R"("id": "{}")", app.id),
                                   fmt::format(R"("name": "{}")", app.name)};
  if (!app.summary.empty()) members.push_back(fmt::format(R"("summary": "{}")", app.summary));
  if (!app.executable.empty())
    members.push_back(fmt::format(R"("install": {{ "executable": "{}" }})", app.executable));
  if (!app.releases.empty())
    members.push_back(
        fmt::format(R"("channels": {{ "stable": {} }})", release(app.releases.front(), false)));
  if (!app.extra.empty()) members.push_back(app.extra);
  // The first release is described again here, this time with its channel; its installer is put at
  // the same path with the same bytes. This list is signed at once, whereas the catalog entry
  // waits for publish().
  if (app.releases.size() > 1) {
    std::vector<std::string> all;
    for (const WindowsRelease& r : app.releases) all.push_back(release(r, true));
    server_.put_signed(fmt::format("apps/{}/releases.json", app.id),
                       fmt::format(R"({{ "format": 1, "app_id": "{}", "releases": [ {} ] }})",
                                   app.id, joined(all)));
  }
  return add_entry("apps", "{ " + joined(members) + " }");
}

// Entries keep the order they were added in, and a repeated one is kept twice.
TestRepository& TestRepository::add_entry(const std::string& list, std::string json) {
  lists_[list].push_back(std::move(json));
  return *this;
}

// Setting the same name again replaces the value. Names that catalog_text writes itself, such as
// "revision", or that add_entry uses would appear twice in the JSON.
TestRepository& TestRepository::set_member(const std::string& name, std::string json) {
  members_[name] = std::move(json);
  return *this;
}

TestRepository& TestRepository::put(const std::string& path, std::string bytes) {
  server_.put(path, std::move(bytes));
  return *this;
}

TestRepository& TestRepository::put_signed(const std::string& path, std::string bytes) {
  server_.put_signed(path, std::move(bytes));
  return *this;
}

std::string TestRepository::catalog_text(uint64_t revision) const {
  std::vector<std::string> members{R"("format": 1)", fmt::format(R"("revision": {})", revision),
                                   R"("updated_at": "2026-12-01T09:00:00Z")"};
  // The "apps" member is written even when no app was added. The fixed date above keeps the text
  // the same for the same content and revision.
  if (!lists_.contains("apps")) members.push_back(R"("apps": [])");
  for (const auto& [list, entries] : lists_)
    members.push_back(fmt::format(R"("{}": [ {} ])", list, joined(entries)));
  for (const auto& [name, json] : members_)
    members.push_back(fmt::format(R"("{}": {})", name, json));
  return "{ " + joined(members) + " }";
}

// Nothing is cleared, so a later call with a higher revision serves the earlier entries along with
// those added since.
void TestRepository::publish(uint64_t revision) {
  server_.put_signed("catalog.json", catalog_text(revision));
}

// ---- LauncherWindowTest ------------------------------------------------------------

WindowSession* LauncherWindowTest::session_ = nullptr;

void LauncherWindowTest::SetUpTestSuite() {
  session_ = new WindowSession();
}

void LauncherWindowTest::TearDownTestSuite() {
  delete session_;
  session_ = nullptr;
}

// traces_ is the first member, so it is made before the user's folder and server and destroyed
// after them.
LauncherWindowTest::LauncherWindowTest() : traces_(std::make_unique<SystemTraces>()) {}

// The launcher (program_) ends before what it left is taken away (traces_).
LauncherWindowTest::~LauncherWindowTest() = default;

void LauncherWindowTest::SetUp() {
  // Checked for each test because the suite's session may have failed to start; the assertion ends
  // SetUp before anything uses it.
  ASSERT_TRUE(session_ && session_->ok()) << (session_ ? session_->problem() : "no session");
  fs::create_directories(home() / "tmp");
  fs::create_directories(root() / "bin");
  // The launcher's folder lies in the home folder, as it does for a user, so
  // that its paths show up masked in what it copies for a bug report.
  env_ =
      launcher_environment(*session_, root(), home(), server_.write_config(root()), root() / "bin");
}

std::string LauncherWindowTest::log() const {
  return read_file(data() / "logs/launcher.log");
}

fs::path LauncherWindowTest::fake_tool(const std::string& name, const FakeTool& tool) const {
  return ToolFolder(root() / "bin").add(name, tool);
}

// Needs SetUp to have run: at() throws when the environment does not name the configuration file
// yet.
void LauncherWindowTest::write_config(const std::string& toml) const {
  write_file(env_.at("KVX_LAUNCHER_CONFIG"), toml);
}

void LauncherWindowTest::serve_demo_repository() {
  const fs::path repository = root() / "demo-repository";
  const Result<std::string> public_key = make_demo_repository(demo_sources(), repository);
  ASSERT_TRUE(public_key) << public_key.error().chain_text();
  // Files are served under their path relative to the repository, with forward slashes on every
  // platform. They go through put() as they are, since the configuration written below names the
  // demo's own key instead of the server's.
  for (const auto& file : fs::recursive_directory_iterator(repository))
    if (file.is_regular_file())
      server_.put(fs::relative(file.path(), repository).generic_string(), read_file(file.path()));
  // The Android launcher's package is the one the demo lists, as in `make
  // run`.
  write_config(
      fmt::format("repository_url = \"{}\"\npublic_keys = [\"{}\"]\n"
                  "android_launcher_package = \"com.tarnwick.kvx.launcher\"\n",
                  server_.base_url(), *public_key));
}

fs::path LauncherWindowTest::demo_sources() {
  return path_from_utf8(KVX_DEMO_SOURCE_DIR);
}

void LauncherWindowTest::write_settings(const Settings& settings) const {
  fs::create_directories(data());
  ASSERT_TRUE(save_settings(settings, paths()));
}

void LauncherWindowTest::write_settings_text(const std::string& json) const {
  write_file(data() / "settings.json", json);
}

Settings LauncherWindowTest::quiet_settings() {
  Settings settings;
  settings.install_prompt_dismissed = true;
  return settings;
}

std::string LauncherWindowTest::open_window(const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit) {
  program_ =
      std::make_unique<BackgroundProgram>(launcher_program(), args, env_, root() / "window.out");
  // Cleared before waiting, so that after a failed start close_window stops at its first assertion
  // instead of acting on an earlier window.
  window_.clear();
  auto shown = session_->wait_for_window(*program_, limit);
  if (!shown) {
    // A zero wait only asks whether the program has ended; no value means it still runs.
    const std::optional<int> code = program_->wait(std::chrono::milliseconds(0));
    // Recorded without leaving the function, as gtest's fatal assertions need a void return. The
    // caller must check for the empty string.
    ADD_FAILURE() << "no window shown; the program "
                  << (code ? "ended with " + std::to_string(*code) : std::string("still runs"))
                  << "\n"
                  << program_->output() << log();
    return "";
  }
  window_ = *shown;
  session_->activate(window_);
  origin_ = session_->geometry(window_).value_or(WindowGeometry{});
  return window_;
}

bool LauncherWindowTest::resize_window(int width, int height) const {
  return session_->resize(window_, width, height);
}

void LauncherWindowTest::close_window() {
  ASSERT_TRUE(program_ && !window_.empty());
  ASSERT_TRUE(session_->close(window_));
  // If the program has not ended within 15 seconds, wait gives no value, which does not equal 0
  // and fails the test too.
  EXPECT_EQ(program_->wait(15s), 0) << program_->output();
}

Outcome LauncherWindowTest::run_launcher(const std::vector<std::string>& args) const {
  return run_program(launcher_program(), args, env_);
}

// Converts window points to screen pixels with the place noted at opening, so a window moved since
// would be missed. Fractions are dropped: 10.9 becomes 10.
void LauncherWindowTest::move_to(float x, float y) const {
  session_->mouse_move(origin_.x + static_cast<int>(x), origin_.y + static_cast<int>(y));
  std::this_thread::sleep_for(kRest);
}

void LauncherWindowTest::click(ImVec2 at) const {
  move_to(at.x, at.y);
  session_->mouse_down();
  std::this_thread::sleep_for(kRest);
  session_->mouse_up();
  // The window reads where the pointer is when it draws the frame of the
  // release, not where the release happened: a move straight after (such as
  // park_pointer) could take the release off the button and the click with it.
  std::this_thread::sleep_for(kRest);
}

// Uses the width noted at opening, even after resize_window: a window opened 800 wide parks at x =
// 400.
void LauncherWindowTest::park_pointer() const {
  move_to(static_cast<float>(origin_.width) / 2, 22);
}

// Unlike click, this does not rest after the release, so a test should poll for the key's effect.
void LauncherWindowTest::press(const std::string& key) const {
  session_->key_down(key);
  std::this_thread::sleep_for(kRest);
  session_->key_up(key);
}

void LauncherWindowTest::type(const std::string& text) const {
  session_->type(text);
}

void LauncherWindowTest::scroll(int clicks, bool down) const {
  session_->scroll(clicks, down);
}

Screen LauncherWindowTest::screen() const {
  return Screen{session_->capture(window_)};
}

Screen LauncherWindowTest::settled_screen(std::chrono::milliseconds still,
                                          std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  Screen last = screen();
  // Marks when the current picture was first seen. Any change restarts the still period, so with
  // 500 ms a window that last changed at 1.2 s settles at about 1.7 s.
  auto since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    Screen now = screen();
    // A failed capture counts as a change, so an unreadable window does not settle. At the limit
    // the result can therefore be empty.
    if (now.empty() || now.image.width != last.image.width ||
        now.image.height != last.image.height || now.image.pixels != last.image.pixels) {
      last = std::move(now);
      since = Clock::now();
    } else if (Clock::now() - since >= still) {
      break;
    }
  }
  return last;
}

bool LauncherWindowTest::shows(const std::function<bool(const Screen&)>& done,
                               std::chrono::milliseconds limit) const {
  // False becomes "no answer" rather than an answer of false, which would end find's polling at
  // once. Since find skips empty screenshots, `done` is not called with one.
  return find<bool>([&](const Screen& s) { return done(s) ? std::optional(true) : std::nullopt; },
                    limit)
      .has_value();
}

void LauncherWindowTest::screenshot(const std::string& name) const {
  EXPECT_FALSE(session_->screenshot(name, window_).empty()) << name;
}

std::string LauncherWindowTest::clipboard() const {
  return session_->clipboard();
}

bool LauncherWindowTest::eventually(const std::function<bool()>& done,
                                    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    // Tested only after `done` has failed, so even a limit of zero checks once, and a condition
    // met during the last sleep still counts.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(30ms);
  }
  return true;
}

}  // namespace kvx::testing
