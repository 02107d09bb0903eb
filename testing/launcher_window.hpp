// The real kvx-launcher window under test: a test fixture that gives each
// test a signed repository on 127.0.0.1, a user of its own (home, data
// folder, registry, a folder of fake programs first on PATH), starts the
// launcher, drives it with the system's real input and reads back what it
// shows (screenshots, the clipboard). On Linux the window is on a private X
// display with openbox and the user has its own emulated registry and XDG
// folders; on Windows it is on the test program's desktop (under Wine the
// prefix's display). What differs is testing/window_session.hpp and
// testing/{posix,win}/launcher_window_os.cpp. Screenshots that a test keeps
// go to <build>/test-artefacts.
//
// Typical use:
//
//   class PackageWindow : public testing::LauncherWindowTest {};
//   TEST_F(PackageWindow, Installs) {
//     repo().add(testing::WindowsApp{.id = "tool", .name = "Tool",
//                                    .releases = {{.version = "1.0.0",
//                                                  .installer = "#!/bin/sh\n"}}});
//     repo().publish();
//     write_settings(quiet_settings());
//     const std::string window = open_window();
//     ASSERT_FALSE(window.empty());
//     click(ImVec2(100, 200));
//     EXPECT_TRUE(shows(window, [&](const testing::Screen& s) { ... }));
//     screenshot("package-dialog");
//     close_window();
//   }
//
// Points are the window's own (its top-left corner is 0, 0; the test display
// has a scale of 1), so the window's layout functions tell where to click.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "base/src/error.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "testing/repo_server.hpp"
#include "testing/run_program.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_session.hpp"
#include "ui/src/images.hpp"

namespace kvx::testing {

class XSession;
class SystemTraces;
class FakeDialogs;
struct FakeTool;

// The launcher program and the registry tool of fake installers.
std::string launcher_program();
std::string registry_tool();

// ---- Reading the screen -------------------------------------------------------

// Rows [from, to) of a screenshot.
struct Span {
  int from = 0;
  int to = 0;
  int size() const { return to - from; }
  float middle() const { return static_cast<float>(from + to) / 2.0f; }
};

// One screenshot of the window; points are pixels.
struct Screen {
  RgbaImage image;

  bool empty() const { return image.width == 0; }
  bool inside(int x, int y) const;
  // The pixel's red, green and blue.
  const std::uint8_t* at(int x, int y) const;
  // Whether the pixel is `colour`, each channel within `tolerance`.
  bool same(int x, int y, const std::uint8_t* colour, int tolerance = 6) const;
  // The pixels of a rectangle, rows joined, three channels each.
  std::vector<std::uint8_t> crop(const PlacedRect& r) const;
  // Nothing drawn there: every pixel the same.
  bool plain(const PlacedRect& r) const;
  // Whether a rectangle shows about what another one shows in `other`:
  // fewer than 1 % of the channel values differ by more than a little.
  bool like(const PlacedRect& r, const Screen& other, const PlacedRect& other_r) const;
  // The mean brightness (0…255) of a rectangle.
  double brightness(const PlacedRect& r) const;
  // The rows from y0 to y1 where something other than `colour` is drawn in
  // the columns x to x + 2, as runs; channels closer than `tolerance` to it
  // count as it.
  std::vector<Span> runs(int x, int y0, int y1, const std::uint8_t* colour,
                         int tolerance = 24) const;
};

// A rectangle shrunk by `by` points on every side.
PlacedRect inset(const PlacedRect& r, float by);

// ---- The test repository --------------------------------------------------------

// One release of a Windows app: its installer's bytes, served at
// apps/<id>/<version>/<id>-setup.exe, run with "/S".
struct WindowsRelease {
  std::string version{};
  std::string installer{};
  std::string released_at = "2026-11-01T10:00:00Z";
};

// A Windows app of the catalog. Its first release is its stable channel's;
// with more than one, its signed release list names them all.
struct WindowsApp {
  std::string id{};
  std::string name{};
  std::string summary{};     // left out when empty
  std::string executable{};  // install.executable; left out when empty
  std::vector<WindowsRelease> releases{};
  // More members of the entry as JSON text, such as "\"kind\": \"launcher\"".
  std::string extra{};
};

// The catalog and files of a RepoServer, built up by a test and signed at
// once by publish().
class TestRepository {
 public:
  explicit TestRepository(RepoServer& server) : server_(server) {}

  // Serves the app's installers (and its release list) and adds its entry to
  // "apps".
  TestRepository& add(const WindowsApp& app);
  // Adds an entry, as JSON text, to a list of the catalog ("apps",
  // "packages", "android", ...), for kinds of app that add() does not write.
  TestRepository& add_entry(const std::string& list, std::string json);
  // Sets a top-level member of the catalog ("categories", "sets", ...) to a
  // JSON text.
  TestRepository& set_member(const std::string& name, std::string json);
  // Serves any other file, signed or not.
  TestRepository& put(const std::string& path, std::string bytes);
  TestRepository& put_signed(const std::string& path, std::string bytes);

  // The catalog's text with everything added so far.
  std::string catalog_text(uint64_t revision = 1) const;
  // Signs and serves catalog.json; called again, it serves the new one.
  void publish(uint64_t revision = 1);

  RepoServer& server() { return server_; }

 private:
  RepoServer& server_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::map<std::string, std::string> members_;
};

// An installer, run with "/S", that installs `id` at `version` into
// `folder`, as a real one does: a program <folder>/<program_name(id)> (on
// Windows <id>.exe) that notes "opened" in `opened_marker` when started
// (when one is given), an uninstaller <folder>/<program_name("uninstall")>
// that removes the folder and the entry again, and the app's "Installed
// apps" entry under HKCU naming that uninstaller. On Linux a shell script;
// on Windows a fake installer program (testing/fake_programs.hpp).
struct AppInstaller {
  std::string id{};
  std::string name{};
  std::string version{};
  std::filesystem::path folder{};
  std::filesystem::path opened_marker{};
};
std::string app_installer_script(const AppInstaller& installer);

// ---- The fixture ------------------------------------------------------------------

class LauncherWindowTest : public ::testing::Test {
 protected:
  LauncherWindowTest();
  ~LauncherWindowTest() override;

  // One display and window manager for the tests of a suite.
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // A fresh user with this fixture's repository as the launcher's; nothing
  // published yet and no settings written.
  void SetUp() override;

  // The desktop the window is on.
  static WindowSession& desktop() { return *session_; }
  // The X display itself, for tests of the Linux build's window alone.
  static XSession& session();

  // ---- The user --------------------------------------------------------------
  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  // The launcher's data folder.
  std::filesystem::path data() const { return home() / "base" / "KVX Launcher"; }
  Paths paths() const { return Paths{data(), {}}; }
  std::string log() const;
  // The launcher's environment; a test may change it before open_window.
  std::map<std::string, std::string>& env() { return env_; }
  // Writes a program into the folder that comes first on the launcher's PATH
  // (a fake docker, pip, adb, xdg-open ...); its path.
  std::filesystem::path fake_program(const std::string& name, const std::string& script) const;
  // Puts a fake command-line tool (testing/fake_tool.hpp) into that folder
  // under `name`; its path.
  std::filesystem::path fake_tool(const std::string& name, const FakeTool& tool) const;
  // Replaces the desktop's opener of web links, for the launcher, with the
  // fake tool `tool` (whose log shows each link it was handed); its path.
  // On Linux that is xdg-open first on the launcher's PATH; on Windows the
  // command of http and https links in the machine's classes, which the
  // shell's open reads, put back when the test ends.
  std::filesystem::path fake_link_opener(const FakeTool& tool) const;
  // Answers the launcher's save dialogs with `file` from now on: on Linux a
  // fake zenity first on its PATH, on Windows the system's save dialog,
  // answered by a watcher as a person would.
  void answer_saves(const std::filesystem::path& file);
  // A secret protected as the launcher's user protects it (the settings'
  // stored form): on Linux with the key file of that user's configuration
  // folder, on Windows by the system for this user, who is the launcher's.
  Result<std::string> protect_for_launcher(std::string_view secret) const;
  // The user's home folder as the launcher knows it, which it masks in the
  // diagnostics it copies: home() on Linux; on Windows the profile folder
  // of the desktop's user (the launcher reads the system's known folders),
  // in which the temporary folder, and with it home(), lies.
  std::filesystem::path profile() const;
  // Replaces the build configuration the launcher reads (by default, one
  // that names this fixture's repository and key).
  void write_config(const std::string& toml) const;
  // The user's settings.json, from settings or as a text of its own.
  void write_settings(const Settings& settings) const;
  void write_settings_text(const std::string& json) const;
  // Settings in which the offer to install the launcher itself (which would
  // cover the catalog) was dismissed.
  static Settings quiet_settings();

  // ---- The repository --------------------------------------------------------
  RepoServer& server() { return server_; }
  TestRepository& repo() { return repo_; }
  // Serves the demo repository in place of one the test builds: the demo's
  // sources made into a repository by kvx-demo-repo, as `make run` does,
  // signed with a key made for this test, and a build configuration naming
  // it, that key and the demo's Android launcher. The test then publishes
  // nothing through repo(): its catalog would replace the demo's.
  void serve_demo_repository();
  // The demo's source folder, to compare what the launcher fetched with.
  static std::filesystem::path demo_sources();
  // The text of the QR code the window shows, from a screenshot kept as
  // `name`: on Linux read by zbarimg; on Windows, which has no reader,
  // `expected` when the code drawn is module for module the one the
  // program's encoder makes of it, else what was seen instead.
  std::string qr_code(const std::string& name, const std::string& expected) const;

  // ---- The window ------------------------------------------------------------
  // Starts the launcher (with `args`), waits until its window is shown
  // (`limit`), gives it the focus and notes where it is; its X id, empty
  // when it never showed.
  std::string open_window(const std::vector<std::string>& args = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The running window's program; null before open_window.
  BackgroundProgram* program() { return program_.get(); }
  const std::string& window() const { return window_; }
  // Where the window was when it opened.
  const WindowGeometry& origin() const { return origin_; }
  // Sets the window's inner size and waits until it has it (its place stays
  // origin()); false when the system refused.
  bool resize_window(int width, int height) const;
  // Closes the window as the window manager does (its close message, which
  // a busy machine never loses, unlike a key press) and expects the program
  // to end with 0.
  void close_window();
  // Runs the launcher once more, as a second start or a command.
  Outcome run_launcher(const std::vector<std::string>& args) const;

  // ---- Input ------------------------------------------------------------------
  // Moves the pointer to a point of the window and lets a frame see it.
  void move_to(float x, float y) const;
  void move_to(ImVec2 at) const { move_to(at.x, at.y); }
  // A primary click at a point or at a rectangle's middle. The pointer rests
  // before the press, between press and release and after the release, so
  // that the window draws a frame for each even on a busy machine (the frame
  // of the release reads the pointer's place then, not at the release).
  void click(ImVec2 at) const;
  void click(const PlacedRect& r) const { click(r.center()); }
  // The pointer over the title bar's empty middle, where it changes nothing.
  void park_pointer() const;
  // A key (X name, such as "Escape" or "ctrl+f") held for a moment, so that
  // a frame sees it down.
  void press(const std::string& key) const;
  // Types text into the focused field.
  void type(const std::string& text) const;
  // Turns the mouse wheel by `clicks` notches at the pointer, down or up.
  void scroll(int clicks, bool down = true) const;

  // ---- What it shows ---------------------------------------------------------
  // The window as it looks now; empty when it cannot be read.
  Screen screen() const;
  // The window once it has stopped changing: two screenshots taken at least
  // `still` apart that are the same pixel for pixel (a busy machine may be
  // drawing the frame before the last, or a font atlas just rebuilt, when a
  // single screenshot is taken). After `limit` (a spinner never stands
  // still) the latest screenshot. A picture to compare later ones with is
  // taken this way.
  Screen settled_screen(std::chrono::milliseconds still = std::chrono::milliseconds(500),
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Polls the window's look until `done` holds; false after `limit`.
  bool shows(const std::function<bool(const Screen&)>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  // Polls the window's look until `found` gives an answer; none after
  // `limit`.
  template <class T>
  std::optional<T> find(const std::function<std::optional<T>(const Screen&)>& found,
                        std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const Screen s = screen();
      if (!s.empty())
        if (std::optional<T> answer = found(s)) return answer;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Keeps a screenshot of the window as <build>/test-artefacts/<name>.png.
  void screenshot(const std::string& name) const;
  // The text on the clipboard; empty when none.
  std::string clipboard() const;

  // Polls until `done` holds; false after `limit`.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(15));

 private:
  static WindowSession* session_;
  std::unique_ptr<SystemTraces> traces_;
  TempDir tmp_;
  RepoServer server_;
  TestRepository repo_{server_};
  std::map<std::string, std::string> env_;
  // Windows: the watcher that answers the save dialogs (answer_saves).
  std::unique_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<BackgroundProgram> program_;
  std::string window_;
  WindowGeometry origin_{};
};

}  // namespace kvx::testing
