// The window's dialogs in the real kvx-launcher window, against a signed
// repository on 127.0.0.1, on a private X display with openbox and real X
// input: a kvx:// link from a second start and a click on a card open the
// app's details, an older version installs from the version list (and is
// pinned), the app is uninstalled through the confirmation, the settings
// switch to German and the light look at once, and the diagnostics copied
// from the settings reach the clipboard with the home folder and the
// repository address masked; the menus of the card at the right edge and of
// the last row of the list open inside the window, and "Uninstall…" works
// from them. Screenshots go to <build>/test-artefacts.
//
// A dialog is centred on the window and as wide as its body plus its
// margins; its top and bottom, its buttons and its combo boxes are found
// on screenshots, relative to that frame.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "core/src/crypto.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/dialogs/document_dialog.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/src/foundation/state.hpp"
#include "launcher/src/views/app_menus.hpp"
#include "launcher/src/views/catalog_views.hpp"
#include "launcher/src/views/title_bar.hpp"
#include "launcher/src/views/toolbar.hpp"
#include "launcher/src/views/view_widgets.hpp"
#include "testing/fake_tool.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/launcher_window.hpp"
#include "testing/tar_archive.hpp"
#include "ui/src/widgets.hpp"
#include "ui/tests/image_fixtures.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kWidth = 1180;
constexpr float kHeight = 720;
// The frame's margin around a dialog's body.
constexpr float kMargin = 22;
// Body widths of the dialogs these tests open.
constexpr float kDetailsWidth = 680;
constexpr float kVersionsWidth = 580;
constexpr float kUninstallWidth = 460;
constexpr float kSettingsWidth = 620;

using testing::Screen;
using testing::Span;

// The frame of the open dialog whose body is `body` wide, with its surface
// colour; none while no such dialog is shown. The frame's left margin is
// plain surface from its top to its bottom.
struct Frame {
  PlacedRect rect;
  std::uint8_t surface[3];
  // The middle of a footer row's rightmost button.
  ImVec2 rightmost_button() const { return ImVec2(rect.max.x - kMargin - 20, footer_middle()); }
  float footer_middle() const { return rect.max.y - kMargin - 16; }
  float body_left() const { return rect.min.x + kMargin; }
  float body_right() const { return rect.max.x - kMargin; }
};
// It is looked for at the height `at`, the window's middle unless given.
std::optional<Frame> dialog_frame(const Screen& s, float body, float width = kWidth,
                                  float height = kHeight, float at = 0) {
  if (s.image.width != width) return std::nullopt;
  const float left = std::round((width - body - 2 * kMargin) / 2);
  const int x = int(left) + 6, y = int(at > 0 ? at : height / 2);
  Frame f{};
  for (int c = 0; c < 3; ++c) f.surface[c] = s.at(x, y)[c];
  // Outside, the dimmed window; inside the margin, the dialog's surface.
  if (s.same(int(left) - 5, y, f.surface, 12)) return std::nullopt;
  int top = y, bottom = y;
  while (top > 0 && s.same(x, top - 1, f.surface)) --top;
  while (bottom + 1 < int(height) && s.same(x, bottom + 1, f.surface)) ++bottom;
  if (bottom - top < 100) return std::nullopt;
  f.rect = PlacedRect{ImVec2(left, float(top - 1)),
                      ImVec2(left + body + 2 * kMargin, float(bottom + 2))};
  return f;
}

class DialogsWindow : public testing::LauncherWindowTest {
 protected:
  void SetUp() override {
    LauncherWindowTest::SetUp();
    if (HasFatalFailure()) return;
    publish();
    write_settings(quiet_settings());
  }

  // Tool One at 1.1.0, with 1.0.0 before it in its release list; each
  // installer puts an uninstaller that removes it again.
  void publish() {
    auto release = [&](const std::string& version, const std::string& date) {
      return testing::WindowsRelease{
          .version = version,
          .installer = testing::app_installer_script({.id = "tool-one",
                                                      .name = "Tool One",
                                                      .version = version,
                                                      .folder = root() / "programs/tool-one"}),
          .released_at = date};
    };
    repo().add({.id = "tool-one",
                .name = "Tool One",
                .summary = "Does the one thing well.",
                .executable = "tool-one",
                .releases = {release("1.1.0", "2026-11-01T10:00:00Z"),
                             release("1.0.0", "2026-10-01T10:00:00Z")}});
    repo().publish();
  }

  std::string open() {
    std::string window = open_window();
    EXPECT_EQ(origin().width, kWidth);
    EXPECT_EQ(origin().height, kHeight);
    return window;
  }

  // The dialog's frame once it is shown and has settled; none after `limit`.
  std::optional<Frame> wait_dialog(float body, std::chrono::milliseconds limit = 15s,
                                   float width = kWidth, float height = kHeight) const {
    const auto deadline = Clock::now() + limit;
    std::optional<Frame> before;
    auto since = Clock::now();
    while (true) {
      std::optional<Frame> f = dialog_frame(screen(), body, width, height);
      if (f && before && f->rect.min.y == before->rect.min.y &&
          f->rect.max.y == before->rect.max.y) {
        if (Clock::now() - since >= 1s) return f;
      } else {
        since = Clock::now();
      }
      before = f;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Gone from the screen, and still gone once the window has settled: a
  // screenshot taken while a busy window is drawn may miss the frame.
  bool dialog_gone(float body) const {
    return eventually([&] {
      return !dialog_frame(screen(), body) && !dialog_frame(settled_screen(300ms, 5s), body);
    });
  }

  // Tool One's card, the only one, right under the toolbar.
  static PlacedRect tool_card() {
    const float top = panel_layout(kHeight, false).central.top;
    return grid_card_rect(grid_layout(kWidth, 1), ImVec2(0, top + kSectionHeadingHeight), 0);
  }
  // The middle of entry `index` of the card's menu, below its menu button
  // (6 points of margin, entries 30 high, separators 9).
  static ImVec2 menu_entry(size_t index, size_t separators_before = 0) {
    const PlacedRect button = card_buttons(tool_card(), false).menu;
    return ImVec2(button.min.x + 80,
                  button.max.y + 4 + 6 + 30 * float(index) + 9 * float(separators_before) + 15);
  }

  // Does `act` (a key press, typing, the wheel) and polls the window until
  // `answered` holds: the time from the start of the act to the end of the
  // first screenshot that shows the answer, which is longer than the
  // window took. None when it never showed within `limit`, which is long:
  // how long it took is what a test judges.
  std::optional<std::chrono::milliseconds> answer_time(
      const std::function<void()>& act, const std::function<bool(const Screen&)>& answered,
      std::chrono::milliseconds limit = 30s) const {
    const auto start = Clock::now();
    act();
    while (Clock::now() - start < limit) {
      const Screen s = screen();
      if (!s.empty() && answered(s))
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }
    return std::nullopt;
  }
};

TEST_F(DialogsWindow, DetailsFromALinkAndTheCardAnOlderVersionPinnedThenUninstalled) {
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  park_pointer();
  const PlacedRect card = tool_card();
  ASSERT_TRUE(find<bool>([&](const Screen& s) -> std::optional<bool> {
    const auto* corner = s.at(int(card.min.x) + 6, int(card.min.y) + 6);
    return s.runs(int(card.center().x), int(card.min.y) + 6, int(card.max.y) - 6, corner).empty()
               ? std::nullopt
               : std::optional<bool>(true);
  })) << program()->output()
      << log();
  EXPECT_EQ(server().count("apps/tool-one/releases.json"), 0u);

  // A second start hands the link over and ends; the window opens the
  // app's details, which ask for its release list.
  auto second = run_launcher({"--url", "kvx://app/tool-one"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(eventually([&] { return server().count("apps/tool-one/releases.json") > 0; }))
      << log();
  ASSERT_TRUE(wait_dialog(kDetailsWidth)) << log();
  screenshot("dialog-details-from-link");
  press("Escape");
  ASSERT_TRUE(dialog_gone(kDetailsWidth));

  // A click on the card opens them too.
  click(ImVec2(card.center().x, card.min.y + 30));
  ASSERT_TRUE(wait_dialog(kDetailsWidth));
  screenshot("dialog-details");
  press("Escape");
  ASSERT_TRUE(dialog_gone(kDetailsWidth));

  // "Select version…", the fourth entry of a card that is not installed:
  // one row per release, newest first, each with its install button.
  click(card_buttons(card, false).menu.center());
  click(menu_entry(3));
  const auto versions = wait_dialog(kVersionsWidth);
  ASSERT_TRUE(versions) << log();
  // The buttons are outlined: their left edges (116 wide, 4 from the
  // body's right edge) are looked for.
  const int button_x = int(versions->body_right() - 4 - 58);
  const int button_edge = int(versions->body_right() - 4 - 116) - 1;
  const auto rows = find<std::vector<Span>>([&](const Screen& s) {
    std::vector<Span> buttons;
    for (const Span& r : s.runs(button_edge, int(versions->rect.min.y) + 2,
                                int(versions->footer_middle()) - 30, versions->surface))
      if (r.size() >= 20) buttons.push_back(r);
    return buttons.size() == 2 ? std::optional(buttons) : std::nullopt;
  });
  screenshot("dialog-versions");
  ASSERT_TRUE(rows) << log();
  click(ImVec2(float(button_x), (*rows)[1].middle()));

  // 1.0.0 is installed and pinned: automatic updates leave it alone.
  ASSERT_TRUE(eventually([&] {
    const State state = load_state(paths());
    auto it = state.apps.find("tool-one");
    return it != state.apps.end() && it->second.version.to_string() == "1.0.0" && it->second.pinned;
  })) << log()
      << program()->output();
  EXPECT_EQ(server().count("apps/tool-one/1.1.0/tool-one-setup.exe"), 0u);
  EXPECT_NE(testing::read_file(data() / "state.json").find("\"pinned\": true"), std::string::npos);
  if (dialog_frame(screen(), kVersionsWidth)) press("Escape");
  ASSERT_TRUE(dialog_gone(kVersionsWidth));

  // "Uninstall…": Details, Open, Show in Explorer, Release notes, Select
  // version…, Resume automatic updates, a separator, Reinstall, then it.
  park_pointer();
  click(card_buttons(card, false).menu.center());
  click(menu_entry(7, 1));
  const auto confirm = wait_dialog(kUninstallWidth);
  ASSERT_TRUE(confirm) << log();
  screenshot("dialog-uninstall");
  click(confirm->rightmost_button());
  EXPECT_TRUE(eventually([&] { return !load_state(paths()).apps.contains("tool-one"); }))
      << log() << program()->output();
  EXPECT_TRUE(dialog_gone(kUninstallWidth));
  EXPECT_FALSE(fs::exists(root() / "programs/tool-one"));
  close_window();
}

// Where the screen shows `colour` (within a small tolerance): the bounds of
// those pixels, none when there are fewer than `least`.
std::optional<PlacedRect> colour_area(const Screen& s, std::array<int, 3> colour, int least,
                                      int tolerance = 8, int below = 1 << 20) {
  int count = 0;
  PlacedRect r{ImVec2(1e9f, 1e9f), ImVec2(-1, -1)};
  for (int y = 0; y < std::min(int(s.image.height), below); ++y)
    for (int x = 0; x < int(s.image.width); ++x) {
      const std::uint8_t* p = s.at(x, y);
      if (std::abs(p[0] - colour[0]) > tolerance || std::abs(p[1] - colour[1]) > tolerance ||
          std::abs(p[2] - colour[2]) > tolerance)
        continue;
      ++count;
      r.min = ImVec2(std::min(r.min.x, float(x)), std::min(r.min.y, float(y)));
      r.max = ImVec2(std::max(r.max.x, float(x + 1)), std::max(r.max.y, float(y + 1)));
    }
  if (count < least) return std::nullopt;
  return r;
}

TEST_F(DialogsWindow, AMarkdownDocumentOpensItsLinkAndShowsItsPicture) {
  // A second app with a Markdown document that links to a page and shows a
  // magenta picture, both on the test server; its texts are in scripts the
  // built-in fonts lack.
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 200 * 100; ++i) pixels.insert(pixels.end(), {255, 0, 255, 255});
  const auto png = fixtures::rgba_png(200, 100, pixels);
  server().put("pics/shot.png", std::string(png.begin(), png.end()));
  const std::string page = server().url("site/page");
  const std::string guide = "# Guide\n\nRead [the site](" + page + ") first.\n\n![Shot](" +
                            server().url("pics/shot.png") + ")\n\nThe end.\n";
  server().put("apps/notes/docs/guide/guide.md", guide);
  repo().add_entry("apps", fmt::format(R"({{ "id": "notes", "name": "Ζήτα Заметки",
      "summary": "שלום · 日本語のノート", "docs": [{{ "id": "guide", "title": "Guide",
      "file": {{ "name": "guide.md", "size": {}, "sha256": "{}" }} }}] }})",
                                       guide.size(), sha256_hex(guide)));
  repo().publish(2);
  const fs::path opened = root() / "opened.log";
  fake_link_opener({.log = opened});

  ASSERT_FALSE(open().empty());
  park_pointer();
  // Without a release it is "coming soon": the first card of the section
  // under Tool One's.
  const PlacedRect notes = grid_card_rect(grid_layout(kWidth, 1),
                                          ImVec2(0, tool_card().max.y + kSectionHeadingHeight), 0);
  const PlacedRect docs = card_buttons(notes, true).docs;
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") > 0; }));
  ASSERT_TRUE(shows([&](const Screen& s) {
    return !s.plain(
        PlacedRect{ImVec2(docs.min.x + 8, docs.min.y + 8), ImVec2(docs.max.x - 8, docs.max.y - 8)});
  })) << log();
  // Every character of the names is drawn: none as the replacement "?" (the
  // font atlas is rebuilt for them in a frame after the names first show).
  settled_screen();
  screenshot("dialog-document-card-scripts");
  // Its menu of one document opens below the button; the entry is clicked
  // once the menu is drawn (a click before would land on the card).
  const PlacedRect menu = menu_popup_rect(docs, ImVec2(240, 2 * kMenuMargin + kDocumentRowHeight),
                                          PlacedRect{ImVec2(0, 0), ImVec2(kWidth, kHeight)});
  const Screen before_menu = settled_screen();
  click(docs.center());
  ASSERT_TRUE(shows([&](const Screen& s) { return !s.like(menu, before_menu, menu); })) << log();
  click(ImVec2(menu.min.x + 100, menu.center().y));
  // The picture is asked for and shown.
  ASSERT_TRUE(eventually([&] { return server().count("pics/shot.png") > 0; })) << log();
  const auto shot = find<PlacedRect>([&](const Screen& s) {
    return colour_area(s, {255, 0, 255}, 200 * 100 / 2);
  });
  ASSERT_TRUE(shot) << log();
  EXPECT_NEAR(shot->max.x - shot->min.x, 200, 2);
  EXPECT_NEAR(shot->max.y - shot->min.y, 100, 2);
  EXPECT_EQ(server().count("pics/shot.png"), 1u);
  // The dialog takes its new height around the picture and settles.
  const Screen settled = settled_screen();
  const auto picture = colour_area(settled, {255, 0, 255}, 200 * 100 / 2);
  ASSERT_TRUE(picture);
  screenshot("dialog-document-picture");

  // The link (in the link colour) opens through the system's opener.
  const auto link = colour_area(settled, {0x2A, 0xB0, 0xF8}, 5, 30, int(picture->min.y));
  ASSERT_TRUE(link);
  click(link->center());
  EXPECT_TRUE(eventually([&] { return !testing::call_log(opened).empty(); })) << log();
  EXPECT_EQ(testing::call_log(opened), std::vector<std::string>{"[" + page + "]"});
  EXPECT_EQ(server().count("site/page"), 0u);

  // The smallest window shows the picture within the document's width.
  resize_window(860, 540);
  EXPECT_TRUE(shows([](const Screen& s) { return s.image.width == 860; }));
  EXPECT_TRUE(find<PlacedRect>([&](const Screen& s) {
    return colour_area(s, {255, 0, 255}, 200 * 100 / 2);
  }));
  screenshot("dialog-document-picture-small");
  press("Escape");
  close_window();
}

TEST_F(DialogsWindow, SettingsTakeGermanAndTheLightLookAtOnceAndCopyMaskedDiagnostics) {
  // An earlier run left a line with a path in the home folder and the
  // repository's address in the log, whose tail the diagnostics carry.
  const std::string profile = path_to_utf8(this->profile());
  fs::create_directories(data() / "logs");
  testing::write_file(data() / "logs/launcher.log",
                      fmt::format("2026-12-16 10:00:00.000 WARN  [kvx_launcher] download of {}/"
                                  "catalog.json to {}/base/cache failed\n",
                                  server().base_url(), profile));
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  const PlacedRect settings_button =
      title_bar_layout(0, kWidth, 0, kTitlePanelHeight, 300, std::nullopt, false).settings;
  const PlacedRect empty_corner{ImVec2(kWidth - 300, kHeight - 120),
                                ImVec2(kWidth - 20, kHeight - 40)};
  park_pointer();
  ASSERT_TRUE(eventually([&] { return screen().image.width == kWidth; }));
  EXPECT_LT(screen().brightness(empty_corner), 60);

  click(settings_button.center());
  auto frame = wait_dialog(kSettingsWidth);
  ASSERT_TRUE(frame) << log();
  // The language and the look are the first two combo boxes: a sunken
  // field as high as a line of text and its padding.
  const int combo_x = int(frame->body_left() + 140);
  const auto combos = find<std::vector<Span>>([&](const Screen& s) {
    std::vector<Span> found;
    for (const Span& r : s.runs(combo_x, int(frame->rect.min.y) + 2,
                                int(frame->footer_middle()) - 30, frame->surface, 8))
      if (r.size() >= 18 && r.size() <= 40) found.push_back(r);
    if (found.size() < 2) return std::optional<std::vector<Span>>();
    found.resize(2);
    return std::optional(found);
  });
  screenshot("dialog-settings");
  ASSERT_TRUE(combos);
  // An open combo box lists its choices right below it: 18 points of
  // padding, then one line of text and 6 points of space each.
  // The choice is clicked once the list shows: a click that comes before
  // the list's first frame would land on the dialog and close it.
  auto choose = [&](const Span& combo, int index) {
    const float line = float(combo.size() - 10);
    const float first = float(combo.to) + 18;
    const PlacedRect list{ImVec2(float(combo_x), first),
                          ImVec2(float(combo_x) + 80, first + 3 * (line + 6))};
    const Screen closed = settled_screen();
    click(ImVec2(float(combo_x), combo.middle()));
    ASSERT_TRUE(shows([&](const Screen& s) { return s.crop(list) != closed.crop(list); })) << log();
    click(ImVec2(float(combo_x), first + float(index) * (line + 6) + line / 2));
  };
  choose((*combos)[0], 2);  // Automatic, English, German
  choose((*combos)[1], 1);  // Dark, Light, System
  screenshot("dialog-settings-chosen");
  click(frame->rightmost_button());

  // Saved, and shown at once: the dialog is gone and the window is light.
  EXPECT_TRUE(eventually([&] {
    const Settings s = load_settings(paths());
    return s.language == Language::German && s.theme == Theme::Light;
  })) << log();
  park_pointer();
  ASSERT_TRUE(dialog_gone(kSettingsWidth));
  EXPECT_TRUE(find<bool>([&](const Screen& s) {
    return s.brightness(empty_corner) > 200 ? std::optional(true) : std::nullopt;
  }));
  screenshot("settings-german-light");

  // "Diagnose kopieren" is the first button of the last row of the
  // settings, at the left edge of the body once it is scrolled down.
  click(settings_button.center());
  frame = wait_dialog(kSettingsWidth);
  ASSERT_TRUE(frame);
  move_to(frame->rect.center().x, frame->rect.center().y);
  scroll(40);
  const int edge_x = int(frame->body_left()) - 1;
  const float body_bottom = frame->rect.max.y - kMargin - 32 - 14;
  const auto copy = find<Span>([&](const Screen& s) -> std::optional<Span> {
    const std::vector<Span> r =
        s.runs(edge_x, int(frame->rect.min.y) + 60, int(body_bottom), frame->surface);
    if (r.empty() || r.back().size() < 20 || r.back().size() > 44) return std::nullopt;
    return r.back();
  });
  ASSERT_TRUE(copy) << log();
  screenshot("dialog-settings-about");
  click(ImVec2(frame->body_left() + 20, copy->middle()));

  std::string copied;
  EXPECT_TRUE(eventually([&] {
    copied = clipboard();
    return copied.starts_with("KVX Launcher");
  })) << copied;
  // The copy holds neither the home folder nor the repository's address,
  // only their marks.
  EXPECT_EQ(copied.find(profile), std::string::npos) << copied;
  EXPECT_EQ(copied.find(server().base_url()), std::string::npos) << copied;
  EXPECT_EQ(copied.find("127.0.0.1"), std::string::npos) << copied;
  EXPECT_NE(copied.find("%USERPROFILE%"), std::string::npos) << copied;
  EXPECT_NE(copied.find("<url>"), std::string::npos) << copied;
  EXPECT_NE(copied.find("language=German"), std::string::npos) << copied;
  press("Escape");
  close_window();
}

// The menu of an installed Windows app without links or betas, as the window
// draws it.
std::vector<MenuEntry> installed_app_menu() {
  AppEntry app;
  app.id = "tool";
  app.kind = AppKind::App;
  AppStatus status;
  InstalledApp record;
  record.exe = "tool";
  record.install_dir = "programs";
  status.installed = record;
  return windows_menu_entries(app, status, {});
}

// Where that menu opens for `button` in a window of `width` × `height`.
PlacedRect menu_popup(const PlacedRect& button, float width, float height) {
  return menu_popup_rect(button, ImVec2(240, menu_height(installed_app_menu())),
                         PlacedRect{ImVec2(0, 0), ImVec2(width, height)});
}

// The text area of each entry of that menu in the popup at `popup`, by label.
std::vector<std::pair<std::string, PlacedRect>> menu_entries(const PlacedRect& popup) {
  std::vector<std::pair<std::string, PlacedRect>> out;
  float y = popup.min.y + kMenuMargin;
  for (const MenuEntry& e : installed_app_menu()) {
    const float height = e.separator ? kMenuSeparatorHeight : kMenuItemHeight;
    if (!e.separator)
      out.emplace_back(e.label,
                       PlacedRect{ImVec2(popup.min.x + kMenuMargin + 8, y + 6),
                                  ImVec2(popup.min.x + kMenuMargin + 120, y + height - 6)});
    y += height;
  }
  return out;
}

TEST_F(DialogsWindow, MenusAtTheRightEdgeAndAtTheBottomShowEveryEntryAndUninstall) {
  // Five installed apps: a row of four cards and one more in the grid, five
  // rows in the list.
  for (const char* id : {"tool-two", "tool-three", "tool-four", "tool-five"}) {
    std::string name = id;
    name[0] = 'T';
    name[4] = ' ';
    name[5] = static_cast<char>(name[5] - 'a' + 'A');
    repo().add({.id = id,
                .name = name,
                .executable = id,
                .releases = {{.version = "1.0.0",
                              .installer = testing::app_installer_script(
                                  {.id = id,
                                   .name = name,
                                   .version = "1.0.0",
                                   .folder = root() / "programs" / id})}}});
  }
  repo().publish(2);
  const auto installed =
      run_launcher({"--install", "tool-one,tool-two,tool-three,tool-four,tool-five"});
  ASSERT_EQ(installed.code, 0) << installed.err;
  ASSERT_EQ(load_state(paths()).apps.size(), 5u);
  Settings settings = quiet_settings();
  settings.view = ViewMode::List;
  write_settings(settings);
  const float top = panel_layout(kHeight, false).central.top + kSectionHeadingHeight;
  auto toolbar = [](float width) {
    return toolbar_layout(0, width, kTitlePanelHeight + kToolbarHeight / 2, std::nullopt);
  };
  auto row_menu = [&](size_t index, float width) {
    return list_row_buttons(width, top + kListRowHeight * (float(index) + 0.5f), 0, false).menu;
  };
  auto card_menu = [&](size_t index, size_t count, float width) {
    return card_buttons(grid_card_rect(grid_layout(width, count), ImVec2(0, top), index), false)
        .menu;
  };

  // Opens the menu at `button` in a window of `width` × `height`: every
  // entry shows, inside the window; the entries' areas by label.
  auto open_menu = [&](const PlacedRect& button, float width, float height,
                       const std::string& shot) {
    park_pointer();
    const PlacedRect popup = menu_popup(button, width, height);
    EXPECT_GE(popup.min.x, 0) << shot;
    EXPECT_GE(popup.min.y, 0) << shot;
    EXPECT_LE(popup.max.x, width) << shot;
    EXPECT_LE(popup.max.y, height) << shot;
    EXPECT_TRUE(shows([&](const Screen& s) {
      return int(s.image.width) == int(width) && !s.plain(testing::inset(button, 2));
    })) << shot
        << log();
    click(button);
    park_pointer();
    auto entries = menu_entries(popup);
    EXPECT_TRUE(shows([&](const Screen& s) {
      for (const auto& [label, area] : entries)
        if (s.plain(area)) return false;
      return true;
    })) << shot;
    screenshot(shot);
    return entries;
  };
  // "Uninstall…" from the menu at `button`, confirmed: `app` is gone.
  auto uninstall_from = [&](const PlacedRect& button, const std::string& app,
                            const std::string& shot) {
    const auto entries = open_menu(button, kWidth, kHeight, shot);
    const auto uninstall = std::find_if(entries.begin(), entries.end(),
                                        [](const auto& e) { return e.first == "Uninstall…"; });
    ASSERT_NE(uninstall, entries.end());
    click(uninstall->second);
    const auto confirm = wait_dialog(kUninstallWidth);
    ASSERT_TRUE(confirm) << app << log();
    click(confirm->rightmost_button());
    EXPECT_TRUE(eventually([&] { return !load_state(paths()).apps.contains(app); }))
        << app << log() << program()->output();
    EXPECT_TRUE(dialog_gone(kUninstallWidth));
  };
  auto smallest = [&] { resize_window(860, 540); };

  std::string opened = open();
  ASSERT_FALSE(opened.empty());
  // The list, by name: Tool Five, Four, One, Three, Two. The last row's
  // menu has no room below: it opens above its button, lined up with its
  // right edge.
  ASSERT_LT(menu_popup(row_menu(4, kWidth), kWidth, kHeight).max.y, row_menu(4, kWidth).min.y);
  uninstall_from(row_menu(4, kWidth), "tool-two", "menu-list-1180-dark");

  // The grid: four cards in the first row; the rightmost one's menu opens
  // below its button, moved left into the window.
  click(toolbar(kWidth).grid);
  ASSERT_EQ(grid_card_rect(grid_layout(kWidth, 4), ImVec2(0, top), 3).max.x, kWidth);
  uninstall_from(card_menu(3, 4, kWidth), "tool-three", "menu-grid-1180-dark");

  // Tool Five, Four and One are left. At the smallest size, and in the
  // light look at both sizes, the menus of the last installed card and of
  // a row low in the list show every entry too.
  auto look = [&](float width, bool grid, const std::string& theme) {
    const float height = width == kWidth ? kHeight : 540;
    open_menu(grid ? card_menu(2, 3, width) : row_menu(2, width), width, height,
              fmt::format("menu-{}-{}-{}", grid ? "grid" : "list", int(width), theme));
    press("Escape");
  };
  smallest();
  look(860, true, "dark");
  click(toolbar(860).list);
  look(860, false, "dark");
  close_window();

  Settings light = load_settings(paths());
  light.theme = Theme::Light;
  ASSERT_TRUE(save_settings(light, paths()));
  opened = open();
  ASSERT_FALSE(opened.empty());
  look(kWidth, false, "light");
  click(toolbar(kWidth).grid);
  look(kWidth, true, "light");
  smallest();
  look(860, true, "light");
  click(toolbar(860).list);
  look(860, false, "light");
  close_window();
}

// The plain buttons of the rows at the bottom of a dialog's body, scrolled
// to its end: each button's top border as a span of columns, in drawing
// order. A button cut at the body's edge shows a shorter border.
struct BottomButton {
  int left = 0, right = 0, top = 0;
};
std::vector<BottomButton> bottom_buttons(const Screen& s, const Frame& frame) {
  const float body_bottom = frame.rect.max.y - kMargin - 32 - 14;
  // A plain button is a 1-point border around its label: its left border is
  // a line about as high as the button at the body's left edge.
  std::vector<Span> rows;
  for (const Span& r : s.runs(int(frame.body_left()) - 1, int(frame.rect.min.y) + 60,
                              int(body_bottom), frame.surface))
    if (r.size() >= 20 && r.size() <= 44) rows.push_back(r);
  // Only the rows of the last group: the rows of one wrapping row follow
  // each other closely.
  size_t first = rows.size();
  while (first > 0 && (first == rows.size() || rows[first].from - rows[first - 1].to < 20)) --first;
  const auto drawn = [&](int x, int y) { return !s.same(x, y, frame.surface, 24); };
  std::vector<BottomButton> found;
  for (size_t i = first; i < rows.size(); ++i) {
    // The top border: the first drawn line just right of the left border's
    // rounded corner, followed to the right in pieces of drawn pixels.
    int top = rows[i].from - 6;
    while (top < rows[i].from + 3 && !drawn(int(frame.body_left()) + 8, top)) ++top;
    int x = int(frame.body_left()) - 3;
    const int end = int(frame.rect.max.x);
    while (x < end) {
      while (x < end && !drawn(x, top)) ++x;
      const int left = x;
      while (x < end && drawn(x, top)) ++x;
      if (x - left >= 60) found.push_back(BottomButton{left, x, top});
    }
  }
  return found;
}

TEST_F(DialogsWindow, AboutButtonsWrapWholeInGermanInTheSmallestWindow) {
  constexpr float kSmallWidth = 860, kSmallHeight = 540;
  // All four buttons: a feedback address, and this copy is not installed.
  write_config(testing::read_file(env().at("KVX_LAUNCHER_CONFIG")) +
               "feedback_url = \"https://tarnwick.example/feedback\"\n");
  Settings settings = quiet_settings();
  settings.language = Language::German;
  write_settings(settings);
  const std::string window = open();
  ASSERT_FALSE(window.empty());
  resize_window(int(kSmallWidth), int(kSmallHeight));
  park_pointer();
  ASSERT_TRUE(shows([&](const Screen& s) { return s.image.width == kSmallWidth; }));
  click(title_bar_layout(0, kSmallWidth, 0, kTitlePanelHeight, 300, std::nullopt, false)
            .settings.center());
  auto frame = wait_dialog(kSettingsWidth, 15s, kSmallWidth, kSmallHeight);
  ASSERT_TRUE(frame) << log();
  move_to(frame->rect.center().x, frame->rect.center().y);
  scroll(40);
  // The last rows stand still once the scrolling has ended.
  std::vector<BottomButton> buttons;
  ASSERT_TRUE(find<bool>([&](const Screen& s) -> std::optional<bool> {
    std::vector<BottomButton> now = bottom_buttons(s, *frame);
    const bool still =
        !now.empty() && now.size() == buttons.size() && now.back().top == buttons.back().top;
    buttons = std::move(now);
    return still ? std::optional(true) : std::nullopt;
  }));
  move_to(frame->rect.min.x + 4, frame->rect.min.y + 4);  // no button lit
  screenshot("settings-about-german-860");
  buttons = bottom_buttons(screen(), *frame);
  // The widths the German labels make the buttons.
  std::vector<float> widths;
  {
    testing::ImGuiHarness ui;
    set_language(Language::German);
    ui.frame([&] {
      for (const char* label : {"Report a bug or suggest a feature", "Copy diagnostics",
                                "Open log folder", "Install launcher"})
        widths.push_back(button_size(tr(label)).x);
    });
    set_language(Language::English);
  }
  ASSERT_EQ(buttons.size(), widths.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    const BottomButton& b = buttons[i];
    // The border's line is shortened by the rounded corners only.
    EXPECT_NEAR(float(b.right - b.left), widths[i], 8) << "button " << i << " at " << b.top;
    EXPECT_LE(float(b.right), frame->body_right() + 1) << "button " << i;
  }
  // Too wide for one line: the row wrapped.
  EXPECT_GT(buttons.back().top, buttons.front().top);
  press("Escape");
  close_window();
}

// ---- Large repository content -------------------------------------------------

// A Markdown document of at least `bytes`, its lines ended with CR LF as an
// editor on Windows writes them: a thousand reference definitions with long
// addresses, then paragraphs that use them (twice each), under a heading
// every fifty paragraphs.
std::string large_document(size_t bytes) {
  std::string text = "# A large guide\r\n\r\n";
  for (int r = 0; r < 1000; ++r)
    text += fmt::format("[r{}]: https://x.test/reference/{}/{}\r\n", r, r, std::string(200, 'a'));
  text += "\r\n";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i % 50 == 0) text += fmt::format("## Part {}\r\n\r\n", i / 50);
    text += fmt::format(
        "Paragraph {} reads [the page][r{}] and [another one][r{}], then goes on with words "
        "enough to wrap over the width of the dialog.\r\n\r\n",
        i, i % 1000, (i * 7) % 1000);
  }
  return text;
}

// An env template of `count` variables, every fourth with a line of help.
std::string large_env_template(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i % 4 == 0) text += fmt::format("# What setting {} is for\n", i);
    text += fmt::format("SETTING_{}=value-{}\n", i, i);
  }
  return text;
}

// The body width of the package dialog: the window less 120, within
// 560…800; its scroll area at most the window's height less 250, within
// 240…640.
float package_width(float window_width) {
  return std::clamp(window_width - 120, 560.0f, 800.0f);
}
float package_body_height(float window_height) {
  return std::clamp(window_height - 250, 240.0f, 640.0f);
}

// The window keeps drawing while it takes in repository content far larger
// than usual: a 4 MB Markdown document with 60,000 uses of references and
// a Docker app whose env template has 100,000 variables. Escape closes the
// dialog within a second while the content loads, the search field takes
// typed text within a second meanwhile, the wheel scrolls the finished
// document and form within a second, and a new width is answered at once
// too; then the document and the settings form show, at both sizes.
TEST_F(DialogsWindow, KeysAnswerWithinASecondWhileALargeDocumentAndEnvTemplateLoad) {
  const std::string document = large_document(4'000'000);
  server().put("apps/notes/docs/guide/guide.md", document);
  // Its download is held back, so that the search field is typed into
  // while the document is read. Its dialog opens once the file is here;
  // whether the dialog is still seen laying it out depends on this
  // machine's speed (the dialog's loading state has tests of its own).
  server().script("apps/notes/docs/guide/guide.md", {testing::Reply{.delay = 3s}});
  repo().add_entry("apps", fmt::format(R"({{ "id": "notes", "name": "Large Notes",
      "summary": "A long guide.", "docs": [{{ "id": "guide", "title": "Guide",
      "file": {{ "name": "guide.md", "size": {}, "sha256": "{}" }} }}] }})",
                                       document.size(), sha256_hex(document)));

  const std::string compose = "services:\n  web:\n    image: nginx\n    env_file: .env\n";
  const std::string env = large_env_template(100'000);
  const std::string bundle = testing::tar_gz({{"compose.yml", compose}, {".env.example", env}});
  repo().put("apps/stack/1.0.0/docker/web.tar.gz", bundle);
  repo().put_signed("apps/stack/releases.json",
                    R"({ "format": 1, "app_id": "stack", "releases": [] })");
  auto file = [](const std::string& path, const std::string& bytes) {
    return fmt::format(R"({{ "path": "{}", "size": {}, "sha256": "{}" }})", path, bytes.size(),
                       sha256_hex(bytes));
  };
  repo().add_entry("packages", fmt::format(R"({{ "id": "stack", "name": "Stack", "kind": "docker",
      "summary": "A web page for your own server.",
      "channels": {{ "stable": {{ "version": "1.0.0", "released_at": "2026-11-10T12:00:00Z",
        "docker": {{ "variants": [ {{ "id": "web", "name": "Web server", "default": true,
          "compose": "compose.yml", "files": [ {}, {} ], "env_files": [ ".env" ],
          "bundle": {} }} ] }} }} }} }})",
                                           file("compose.yml", compose), file(".env", env),
                                           file("web.tar.gz", bundle)));
  repo().publish(2);

  ASSERT_FALSE(open().empty());
  park_pointer();
  ASSERT_TRUE(eventually([&] { return server().count("catalog.json") > 0; }));
  // Two groups (programs and Docker): the navigation row is shown. Large
  // Notes has no release: the first card of the section under Tool One's.
  auto docs_button = [](float width, float height) {
    const float top = panel_layout(height, true).central.top + kSectionHeadingHeight;
    const PlacedRect tool = grid_card_rect(grid_layout(width, 1), ImVec2(0, top), 0);
    const PlacedRect notes =
        grid_card_rect(grid_layout(width, 1), ImVec2(0, tool.max.y + kSectionHeadingHeight), 0);
    return card_buttons(notes, true).docs;
  };
  // The document's dialog, and whether it shows the document: then its
  // area is as high as it may be, while "Loading the document…" is a line.
  // In the smallest window a dialog's edge at the middle height lies
  // beside Tool One's icon, which dimmed is about as dark as the dialog: it
  // is looked for lower there, beside the card's empty middle.
  auto frame_height = [](float width, float height) {
    return width < kWidth ? height / 2 + 60 : height / 2;
  };
  auto document_frame = [&](const Screen& s, float width, float height) {
    return dialog_frame(s, document_width(width), width, height, frame_height(width, height));
  };
  auto document_shown = [](const Frame& f, float height) {
    return f.rect.max.y - f.rect.min.y > document_height(height);
  };
  // Tool One's card: shown while the search field is empty, gone with a
  // letter that no app has in the field.
  auto tool_card_at = [](float width, float height) {
    return testing::inset(
        grid_card_rect(grid_layout(width, 1),
                       ImVec2(0, panel_layout(height, true).central.top + kSectionHeadingHeight),
                       0),
        4);
  };
  // The window with its cards, at the size of the moment.
  Screen cards;
  auto cards_shown = [&](const Screen& s, float width, float height) {
    const PlacedRect tool = tool_card_at(width, height);
    return s.image.width == cards.image.width && s.like(tool, cards, tool);
  };
  // Empties the search field, which keeps a letter typed just before a
  // dialog took the keyboard: the field clicked at its end, all its text
  // selected and deleted, and the field left with Return.
  auto clear_search = [&](float width) {
    const PlacedRect field =
        toolbar_layout(0, width, kTitlePanelHeight + kToolbarHeight / 2, std::nullopt).search;
    click(ImVec2(field.max.x - 10, field.center().y));
    press("ctrl+a");
    press("BackSpace");
    press("Return");
    park_pointer();
  };
  // Opens the document from its card's menu. Until its dialog shows, the
  // main window is probed with the search field: a letter that no app has
  // makes the cards go, a backspace brings them back, each within a
  // second (or the window has gone on to show the dialog meanwhile). The
  // dialog's frame; none when it never showed.
  auto open_document = [&](float width, float height) {
    const PlacedRect docs = docs_button(width, height);
    click(docs.center());
    // Its menu of one document opens below the button, or above it where
    // there is no room below.
    const PlacedRect menu = menu_popup_rect(docs, ImVec2(240, 2 * kMenuMargin + kDocumentRowHeight),
                                            PlacedRect{ImVec2(0, 0), ImVec2(width, height)});
    click(ImVec2(menu.min.x + 100, menu.center().y));
    press("ctrl+f");
    std::optional<Frame> f;
    for (int probe = 0; probe < 120; ++probe) {
      const Screen before = screen();
      if ((f = document_frame(before, width, height))) break;
      const bool shown = cards_shown(before, width, height);
      const auto took = answer_time(
          [&] {
            if (shown)
              type("q");
            else
              press("BackSpace");
          },
          [&](const Screen& s) {
            return document_frame(s, width, height) || cards_shown(s, width, height) != shown;
          });
      EXPECT_TRUE(took && *took < 1s)
          << "typing while the document is read, probe " << probe << ": "
          << (took ? fmt::format("{} ms", took->count()) : std::string("no answer"));
    }
    if (!f) f = find<Frame>([&](const Screen& s) { return document_frame(s, width, height); });
    if (!f) screenshot("large-document-not-opened");
    return f;
  };
  const PlacedRect docs = docs_button(kWidth, kHeight);
  ASSERT_TRUE(shows([&](const Screen& s) {
    return !s.plain(
        PlacedRect{ImVec2(docs.min.x + 8, docs.min.y + 8), ImVec2(docs.max.x - 8, docs.max.y - 8)});
  })) << log();
  // The cards as drawn, their icons (coloured squares with initials) too.
  cards = settled_screen();

  // Opened again and again until the document shows: each time it still
  // loads, Escape closes the dialog within a second.
  int loading_seen = 0;
  std::optional<Frame> frame;
  for (int round = 0;; ++round) {
    ASSERT_LT(round, 100) << "the document never showed" << log();
    frame = open_document(kWidth, kHeight);
    ASSERT_TRUE(frame) << log();
    if (document_shown(*frame, kHeight)) break;
    if (loading_seen++ == 0) screenshot("large-document-loading");
    const auto closed =
        answer_time([&] { press("Escape"); },
                    [&](const Screen& s) { return !document_frame(s, kWidth, kHeight); });
    ASSERT_TRUE(closed) << log();
    EXPECT_LT(*closed, 1s) << "Escape while the document loads, round " << round;
    park_pointer();
    if (!cards_shown(screen(), kWidth, kHeight)) clear_search(kWidth);
    ASSERT_TRUE(shows([&](const Screen& s) { return cards_shown(s, kWidth, kHeight); }));
    if (loading_seen == 1) {
      // Back in the main window while the document is laid out on another
      // thread: the search field takes a letter no app has, the cards go.
      press("ctrl+f");
      const auto typed = answer_time(
          [&] { type("q"); }, [&](const Screen& s) { return !cards_shown(s, kWidth, kHeight); });
      ASSERT_TRUE(typed) << log();
      EXPECT_LT(*typed, 1s) << "typing while the document is laid out";
      screenshot("large-document-search-meanwhile");
      press("BackSpace");
      ASSERT_TRUE(shows([&](const Screen& s) { return cards_shown(s, kWidth, kHeight); }));
      press("Return");
      park_pointer();
    }
  }
  screenshot("large-document-1180");

  // The finished document scrolls with the wheel within a second.
  move_to(frame->rect.center().x, frame->rect.center().y);
  const PlacedRect area{ImVec2(frame->body_left() + 20, frame->rect.min.y + 80),
                        ImVec2(frame->body_right() - 20, frame->rect.max.y - 100)};
  const Screen top = screen();
  const auto scrolled =
      answer_time([&] { scroll(3); }, [&](const Screen& s) { return !s.like(area, top, area); });
  ASSERT_TRUE(scrolled) << log();
  EXPECT_LT(*scrolled, 1s) << "the wheel over the document";

  // At the smallest size the document is laid out anew at its new width,
  // on another thread, with the last layout shown meanwhile: the wheel
  // scrolls it within a second, and Escape closes the dialog within one.
  constexpr float kSmallWidth = 860, kSmallHeight = 540;
  resize_window(int(kSmallWidth), int(kSmallHeight));
  frame = find<Frame>([&](const Screen& s) -> std::optional<Frame> {
    auto f = document_frame(s, kSmallWidth, kSmallHeight);
    return f && document_shown(*f, kSmallHeight) ? f : std::nullopt;
  });
  if (!frame) screenshot("large-document-860-not-shown");
  ASSERT_TRUE(frame) << log();
  move_to(frame->rect.center().x, frame->rect.center().y);
  const PlacedRect small_area{ImVec2(frame->body_left() + 20, frame->rect.min.y + 80),
                              ImVec2(frame->body_right() - 20, frame->rect.max.y - 100)};
  const Screen unscrolled = screen();
  const auto scrolled_small =
      answer_time([&] { scroll(3); },
                  [&](const Screen& s) { return !s.like(small_area, unscrolled, small_area); });
  ASSERT_TRUE(scrolled_small) << log();
  EXPECT_LT(*scrolled_small, 1s) << "the wheel over the document after a change of width";
  screenshot("large-document-860");
  const auto closed_small =
      answer_time([&] { press("Escape"); },
                  [&](const Screen& s) { return !document_frame(s, kSmallWidth, kSmallHeight); });
  ASSERT_TRUE(closed_small) << log();
  EXPECT_LT(*closed_small, 1s) << "Escape after a change of width";
  park_pointer();

  // The Docker app's dialog downloads the variant's files and reads the
  // template on other threads. While the files download, Escape closes it
  // within a second (twice).
  auto package_frame = [&](const Screen& s) {
    return dialog_frame(s, package_width(kSmallWidth), kSmallWidth, kSmallHeight,
                        frame_height(kSmallWidth, kSmallHeight));
  };
  auto form_shown = [&](const Frame& f) {
    return f.rect.max.y - f.rect.min.y > package_body_height(kSmallHeight) + 60;
  };
  auto open_stack = [&] {
    const testing::Outcome link = run_launcher({"--url", "kvx://app/stack"});
    EXPECT_EQ(link.code, 0) << link.err;
  };
  for (int round = 0; round < 2; ++round) {
    open_stack();
    frame = find<Frame>(package_frame, 60s);
    ASSERT_TRUE(frame) << log();
    if (form_shown(*frame)) break;
    if (round == 0) screenshot("large-env-loading");
    const auto closed =
        answer_time([&] { press("Escape"); }, [&](const Screen& s) { return !package_frame(s); });
    ASSERT_TRUE(closed) << log();
    EXPECT_LT(*closed, 1s) << "Escape while the files load, round " << round;
  }
  // Opened once more and left to load, until the settings form shows: its
  // spinner turns all the while, through the reading of the template and
  // the frame that takes the finished form in. The window never stands
  // still for a second meanwhile: screenshots that are all alike are
  // taken no longer apart than that (from the end of the first to the
  // start of the last, which is shorter than it stood still).
  if (!package_frame(screen())) open_stack();
  const PlacedRect whole{ImVec2(0, 0), ImVec2(kSmallWidth, kSmallHeight)};
  std::vector<std::uint8_t> last;
  auto still_since = Clock::now();
  auto longest_still = 0ms;
  frame.reset();
  for (const auto deadline = Clock::now() + 120s; Clock::now() < deadline;) {
    const auto taken = Clock::now();
    const Screen s = screen();
    if (s.empty() || s.image.width != kSmallWidth) continue;
    if (auto f = package_frame(s); f && form_shown(*f)) {
      frame = f;
      break;
    }
    std::vector<std::uint8_t> pixels = s.crop(whole);
    if (pixels != last) {
      last = std::move(pixels);
      still_since = Clock::now();
    } else {
      longest_still =
          std::max(longest_still,
                   std::chrono::duration_cast<std::chrono::milliseconds>(taken - still_since));
    }
  }
  ASSERT_TRUE(frame) << "the settings form never showed" << log();
  EXPECT_LT(longest_still, 1s) << "the window stood still while the files loaded";
  EXPECT_GE(server().count("apps/stack/1.0.0/docker/web.tar.gz"), 1u);
  screenshot("large-env-form-860");

  // The form of 100,000 rows scrolls with the wheel within a second.
  move_to(frame->rect.center().x, frame->rect.center().y);
  const PlacedRect rows{ImVec2(frame->body_left() + 10, frame->rect.min.y + 150),
                        ImVec2(frame->body_right() - 20, frame->rect.max.y - 100)};
  const Screen form = screen();
  const auto form_scrolled =
      answer_time([&] { scroll(20); }, [&](const Screen& s) { return !s.like(rows, form, rows); });
  ASSERT_TRUE(form_scrolled) << log();
  EXPECT_LT(*form_scrolled, 1s) << "the wheel over the settings form";
  screenshot("large-env-form-860-scrolled");

  // At the usual size the form is as it was, wider.
  resize_window(int(kWidth), int(kHeight));
  park_pointer();
  ASSERT_TRUE(find<Frame>(
      [&](const Screen& s) { return dialog_frame(s, package_width(kWidth), kWidth, kHeight); }));
  settled_screen();
  screenshot("large-env-form-1180");
  const auto closed = answer_time(
      [&] { press("Escape"); },
      [&](const Screen& s) { return !dialog_frame(s, package_width(kWidth), kWidth, kHeight); });
  ASSERT_TRUE(closed) << log();
  EXPECT_LT(*closed, 1s) << "Escape over the settings form";
  close_window();
}

}  // namespace
}  // namespace kvx
