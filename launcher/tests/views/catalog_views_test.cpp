// The catalog views: the main-button and menu tables, the texts and chips of
// cards and rows, the grid's geometry, and headless frames that click every
// kind of control and check the one action it pushes.
#include "launcher/src/views/catalog_views.hpp"

#include <cmath>
#include <variant>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/views/app_card.hpp"
#include "launcher/src/views/app_menus.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "sys/src/lock.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;
using testing::TempDir;

using window_testing::describe;
using window_testing::German;

// ---- Helpers ----------------------------------------------------------------

std::string rect(const PlacedRect& r) {
  // Whole-number floats print without a decimal point, so a rectangle reads like "300,258
  // 590,496": the left top corner, then the right bottom one. A coordinate that is off by a
  // fraction shows up in the string and fails the comparison.
  return fmt::format("{},{} {},{}", r.min.x, r.min.y, r.max.x, r.max.y);
}

// The text must be a version that parse_version accepts, since its result is dereferenced without
// a check.
Version v(const char* text) {
  return *parse_version(text);
}

// The installer is filled with an empty InstallerFile, so a test can set admin or services
// straight through the pointer, as the chip test does. The release date is the same for every
// version and plays no part in these tests.
ChannelPointer pointer(const char* version) {
  ChannelPointer p;
  p.version = v(version);
  p.released_at = *parse_date_time("2025-03-05T10:00:00Z");
  p.installer = InstallerFile{};
  return p;
}

// Makes an entry with no channels, links or documents. Tests of package kinds start from it too
// and overwrite the kind afterwards; they must do so before CatalogFrame::add, which picks the
// list by kind.
AppEntry windows_app(std::string id, std::string name = "Tool") {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = AppKind::App;
  return a;
}

// The exe and the folder are both set, so "Open" and "Show in Explorer" start out enabled and a
// menu test resets them to see the entries go off. The id stays empty here; tests that put the
// record into the snapshot fill it in.
InstalledApp installed(const char* version, bool pinned = false, bool beta = false) {
  InstalledApp r;
  r.version = v(version);
  r.pinned = pinned;
  r.channel = beta ? Channel::Beta : Channel::Stable;
  r.exe = "C:/Tools/tool.exe";
  r.install_dir = "C:/Tools";
  return r;
}

// The queued flag keeps its default, which the tests treat as waiting. A caller that wants a
// running job has to set queued to false itself.
JobView install_job() {
  JobView job;
  job.kind.value = JobKind::Install{};
  return job;
}

// The beta flag is given separately and not read from the version text, so a test must pass both:
// "2.0.0-beta.1" alone would still count as a stable offer.
OfferedRelease offer(const char* version, bool beta = false) {
  return OfferedRelease{beta, pointer(version)};
}

// ---- Main buttons -------------------------------------------------------------

TEST(MainButton, TableOfRows) {
  // A default JobView counts as queued, so the two jobs differ in that flag alone.
  JobView queued;
  JobView running_job;
  running_job.queued = false;
  // The rows pin down which condition wins. A job comes before everything else, even with nothing
  // installed. Other running programs come before the pin: "pinned and in use" gives Running
  // although the installer closes the app. A pin turns Update into Open, and so does a running
  // main program, unless closes_app is set. The update flag is set by hand in each row, not worked
  // out from the two versions.
  struct Case {
    const char* what;
    std::optional<InstalledApp> inst;
    std::optional<OfferedRelease> target;
    bool update = false;
    bool closes_app = false;
    bool main_running = false;
    bool other_running = false;
    const JobView* job = nullptr;
    MainButtonRow row;
  } cases[] = {
      {"queued job",
       {},
       offer("1.0.0"),
       false,
       false,
       false,
       false,
       &queued,
       MainButtonRow::Queued},
      {"running job",
       installed("1.0.0"),
       {},
       false,
       false,
       false,
       false,
       &running_job,
       MainButtonRow::Progress},
      {"nothing to offer", {}, {}, false, false, false, false, nullptr, MainButtonRow::Notify},
      {"update", installed("1.0.0"), offer("1.1.0"), true, false, false, false, nullptr,
       MainButtonRow::Update},
      {"update, pinned", installed("1.0.0", true), offer("1.1.0"), true, false, false, false,
       nullptr, MainButtonRow::Open},
      {"update, main program runs", installed("1.0.0"), offer("1.1.0"), true, false, true, false,
       nullptr, MainButtonRow::Open},
      {"update, main program runs, installer closes it", installed("1.0.0"), offer("1.1.0"), true,
       true, true, false, nullptr, MainButtonRow::Update},
      {"update, in use", installed("1.0.0"), offer("1.1.0"), true, false, false, true, nullptr,
       MainButtonRow::Running},
      {"pinned and in use", installed("1.0.0", true), offer("1.1.0"), true, true, false, true,
       nullptr, MainButtonRow::Running},
      {"installed, current", installed("1.1.0"), offer("1.1.0"), false, false, false, false,
       nullptr, MainButtonRow::Open},
      {"beta offered",
       {},
       offer("2.0.0-beta.1", true),
       false,
       false,
       false,
       false,
       nullptr,
       MainButtonRow::InstallBeta},
      {"stable offered",
       {},
       offer("2.0.0"),
       false,
       false,
       false,
       false,
       nullptr,
       MainButtonRow::Install},
  };
  for (const Case& c : cases) {
    AppEntry app = windows_app("a");
    app.install.closes_app = c.closes_app;
    AppStatus s;
    s.installed = c.inst;
    s.target = c.target;
    s.update_available = c.update;
    s.running.main_running = c.main_running;
    // Only whether the list has an entry matters for the Running row, so one made-up program name
    // is enough.
    if (c.other_running) s.running.others = {"helper.exe"};
    EXPECT_EQ(main_button_row(app, s, c.job), c.row) << c.what;
  }
}

// The label of a ButtonChoice stays English and is turned into German by tr, so one choice serves
// both checks. A new label therefore needs a translation under its exact English text.
TEST(MainButton, LooksLabelsAndWidth) {
  struct Case {
    MainButtonRow row;
    const char* en;
    const char* de;
    ButtonKind look;
    bool enabled;
  } cases[] = {
      {MainButtonRow::Queued, "Queued", "Wartend", ButtonKind::Plain, false},
      {MainButtonRow::Update, "Update", "Aktualisieren", ButtonKind::Solid, true},
      {MainButtonRow::Running, "Running", "Läuft", ButtonKind::Plain, false},
      {MainButtonRow::Open, "Open", "Öffnen", ButtonKind::Plain, true},
      {MainButtonRow::InstallBeta, "Install beta", "Beta installieren", ButtonKind::Tinted, true},
      {MainButtonRow::Install, "Install", "Installieren", ButtonKind::Tinted, true},
  };
  for (const Case& c : cases) {
    ButtonChoice b = main_button_choice(c.row);
    EXPECT_EQ(b.label, c.en);
    EXPECT_EQ(b.style.kind, c.look) << c.en;
    EXPECT_EQ(b.enabled, c.enabled) << c.en;
    // The language switch lasts as long as this object. It ends with the loop body, so each turn
    // starts in English again.
    German german(true);
    EXPECT_EQ(tr(b.label), c.de);
  }
  ImGuiHarness ui;
  float en = 0, de = 0;
  ui.frame([&] { en = main_button_width(); });
  {
    // The extra scope ends the German setting right after the measurement. The English width is
    // taken first, in a frame of its own, so the two can be compared below.
    German german(true);
    ui.frame([&] { de = main_button_width(); });
  }
  // 150 is the lower bound of the width; a longer label may widen the button but short ones never
  // make it narrower.
  EXPECT_GE(en, 150);
  // "Du wirst benachrichtigt" is the widest German label: wider than 150.
  EXPECT_GT(de, en);
}

TEST(MainButton, PackageRows) {
  // Play looks only at its Android settings: with them it is on Google Play, without them it can
  // only notify. The other kinds need a target. With one, an update comes before being in use, so
  // "docker in use with update" gives Update, and being in use comes before the kind's own first
  // step, such as "Set up" or "Install".
  struct Case {
    const char* what;
    AppKind kind;
    bool play_settings;
    std::optional<OfferedRelease> target;
    bool update, in_use;
    PackageButtonRow row;
    const char* label;
  } cases[] = {
      {"play without settings",
       AppKind::Play,
       false,
       {},
       false,
       false,
       PackageButtonRow::Notify,
       ""},
      {"play",
       AppKind::Play,
       true,
       {},
       false,
       false,
       PackageButtonRow::OnGooglePlay,
       "On Google Play"},
      {"docker without release",
       AppKind::Docker,
       false,
       {},
       false,
       false,
       PackageButtonRow::Notify,
       ""},
      {"android", AppKind::Android, false, offer("1.0.0"), false, false,
       PackageButtonRow::DownloadApk, "Download APK"},
      {"docker in use with update", AppKind::Docker, false, offer("2.0.0"), true, true,
       PackageButtonRow::Update, "Update"},
      {"python in use", AppKind::Pypi, false, offer("2.0.0"), false, true, PackageButtonRow::Manage,
       "Manage"},
      {"docker", AppKind::Docker, false, offer("2.0.0"), false, false, PackageButtonRow::SetUp,
       "Set up"},
      {"python", AppKind::Pypi, false, offer("2.0.0"), false, false, PackageButtonRow::Install,
       "Install"},
  };
  for (const Case& c : cases) {
    AppEntry app = windows_app("p");
    app.kind = c.kind;
    if (c.play_settings) app.android = AndroidSettings{"org.example.p"};
    PackageStatus s;
    s.target = c.target;
    s.update_available = c.update;
    s.in_use = c.in_use;
    EXPECT_EQ(package_button_row(app, s), c.row) << c.what;
    // The Notify rows carry an empty label as a filler, so only the other rows are held against
    // package_button_choice.
    if (c.row != PackageButtonRow::Notify) {
      EXPECT_EQ(package_button_choice(c.row).label, c.label);
    }
  }
}

// The fraction is the first number divided by the second: 420 of 1000 gives 0.42. A total of 0
// gives 0 instead of a division by zero, and 2000 of 1000 is held at 1. A job without any progress
// yet also gives 0.
TEST(MainButton, ProgressFractionAndBar) {
  JobView job;
  EXPECT_EQ(job_fraction(job), 0);
  job.progress = InstallProgress{420, 0, InstallStage::Downloading};
  EXPECT_EQ(job_fraction(job), 0);
  job.progress = InstallProgress{420, 1000, InstallStage::Downloading};
  EXPECT_FLOAT_EQ(job_fraction(job), 0.42f);
  job.progress = InstallProgress{2000, 1000, InstallStage::Downloading};
  EXPECT_FLOAT_EQ(job_fraction(job), 1.0f);

  // The filled part ends at the fraction; NaN and values beyond 0…1 are held.
  ImGuiHarness ui(ImVec2(400, 100));
  const Color color = rgb(0x10A050);
  // The filled part is found by its exact colour, the accent at 38 percent. If the bar's fill
  // strength changes, this value has to change with it, or no bounds are found.
  const ImU32 fill = to_imu32(at_percent(color, 38));
  struct Case {
    float fraction;
    // The expected right end of the filled part. The bar runs from 10 to 210, so 0.42 ends at 10 +
    // 84 = 94 and 5.0 is held at 1 and ends at 210. An empty value means that no fill may be drawn
    // at all, as for NaN and -1.
    std::optional<float> right;
  } cases[] = {{0.42f, 10 + 0.42f * 200}, {5.0f, 210}, {NAN, std::nullopt}, {-1, std::nullopt}};
  for (const Case& c : cases) {
    ui.frame_in_window([&] {
      progress_bar(ImGui::GetWindowDrawList(), ImVec2(10, 10), ImVec2(210, 42), "Downloading 42%",
                   c.fraction, color);
    });
    auto bounds = ui.color_bounds(fill);
    if (c.right) {
      ASSERT_TRUE(bounds) << c.fraction;
      EXPECT_NEAR(bounds->second.x, *c.right, 1) << c.fraction;
    } else {
      EXPECT_FALSE(bounds) << c.fraction;
    }
    // The label is passed in by the caller and does not depend on the fraction, so it has to
    // appear even when nothing is filled.
    EXPECT_TRUE(ui.find_text("Downloading 42%")) << ui.all_text();
  }
}

// ---- Pills -----------------------------------------------------------------------

std::vector<std::string> texts(const std::vector<PillSpec>& pills) {
  std::vector<std::string> out;
  for (const PillSpec& p : pills) out.push_back(p.text + (p.tooltip.empty() ? "" : " [tip]"));
  return out;
}

// The same status is changed step by step, so each check builds on the state the one before it
// left behind.
TEST(Pills, StatusBadgesAndPackageChips) {
  AppStatus s;
  s.target = offer("2.0.0-beta.1", true);
  InstallerFile installer;
  installer.admin = true;
  installer.services = {"kvxsvc", "kvxagent"};
  // Admin rights and services come from the installer passed in, not from the status. Two services
  // still give a single pill; their names are joined in its tooltip.
  EXPECT_EQ(texts(status_badge_pills(s, &installer)),
            (std::vector<std::string>{"Beta", "Not installed", "Needs admin rights [tip]",
                                      "Installs a Windows service [tip]"}));
  EXPECT_EQ(status_badge_pills(s, &installer).back().tooltip, "kvxsvc, kvxagent");
  s.installed = installed("1.0.0");
  s.update_available = true;
  s.running.main_running = true;
  {
    German german(true);
    // Without an installer the admin and service pills drop out. The available update takes the
    // place of "Installed", and "Läuft" is added after it.
    EXPECT_EQ(texts(status_badge_pills(s, nullptr)),
              (std::vector<std::string>{"Beta", "Update verfügbar", "Läuft"}));
    // With no services left the admin pill moves to the end, which is why back() finds it.
    installer.services.clear();
    EXPECT_EQ(status_badge_pills(s, &installer).back().text, "Braucht Adminrechte");
  }
  // "Beta" came from the offered release, so it goes away with the target, while the installed
  // stable version keeps its own pill.
  s.update_available = false;
  s.target.reset();
  s.running = {};
  EXPECT_EQ(texts(status_badge_pills(s, nullptr)), (std::vector<std::string>{"Installed"}));

  AppEntry play = windows_app("g");
  play.kind = AppKind::Play;
  EXPECT_EQ(texts(package_status_pills(play, 0, 0, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"Android", "Coming soon"}));
  AppEntry docker = windows_app("d");
  docker.kind = AppKind::Docker;
  // The download pill groups its digits by the interface language and appears only for a count
  // above zero; the calls below pass 0 and get no such pill.
  EXPECT_EQ(texts(package_status_pills(docker, 12345, 7, offer("1.2.0"), v("1.1.0"))),
            (std::vector<std::string>{"Docker", "12,345 downloads [tip]", "v1.2.0 available",
                                      "You use v1.1.0 – update available"}));
  {
    German german(true);
    EXPECT_EQ(texts(package_status_pills(docker, 0, 0, offer("1.2.0"), v("1.1.0"))),
              (std::vector<std::string>{"Docker", "v1.2.0 verfügbar",
                                        "Du nutzt v1.1.0 – Update verfügbar"}));
  }
  EXPECT_EQ(texts(package_status_pills(docker, 0, 0, offer("1.2.0"), v("1.2.0"))).back(),
            "You use v1.2.0");
  // A version in use is still named when no release is offered, and without a hint about an
  // update.
  EXPECT_EQ(texts(package_status_pills(docker, 0, 0, std::nullopt, v("0.9.0"))).back(),
            "You use v0.9.0");
  // Index 1 is the release pill: the kind comes first, and a download count of 0 adds nothing
  // between them. A beta offer gives it the warning colour.
  EXPECT_EQ(package_status_pills(docker, 0, 0, offer("1.2.0-rc.1", true), std::nullopt)[1].color,
            WARNING);
}

// ---- Card and row texts ----------------------------------------------------------

TEST(CardTexts, VersionAndStatusLines) {
  // The arrow appears only when an update is available, and the beta mark then follows the target:
  // the first row starts from a stable install and is still marked. A running main program shows
  // as "Running" instead of "Installed". With neither an install nor an offer, the version line
  // says "coming soon" and the status stays "Not installed".
  struct Case {
    const char* what;
    std::optional<InstalledApp> inst;
    std::optional<OfferedRelease> target;
    bool update, main_running;
    VersionLine version;
    const char* status;
  } cases[] = {
      {"update to a beta",
       installed("1.0.0"),
       offer("1.1.0-beta.2", true),
       true,
       false,
       {"v1.0.0 → v1.1.0-beta.2", true},
       "Update available"},
      {"installed from beta",
       installed("1.1.0-beta.2", false, true),
       offer("1.1.0-beta.2", true),
       false,
       false,
       {"v1.1.0-beta.2", true},
       "Installed"},
      {"installed, no release", installed("1.0.0"), {}, false, true, {"v1.0.0", false}, "Running"},
      {"offered", {}, offer("3.0.0"), false, false, {"v3.0.0", false}, "Not installed"},
      {"nothing", {}, {}, false, false, {"coming soon", false}, "Not installed"},
  };
  for (const Case& c : cases) {
    AppStatus s;
    s.installed = c.inst;
    s.target = c.target;
    s.update_available = c.update;
    s.running.main_running = c.main_running;
    EXPECT_EQ(app_version_line(s), c.version) << c.what;
    EXPECT_EQ(app_status_text(s).text, c.status) << c.what;
  }

  AppEntry app = windows_app("p");
  PackageStatus ps;
  // Two fields are easy to mix up: in_use holds the version and goes into version_in_use, while
  // set_up is the flag that goes into in_use. The kind's name, such as "Python", is the status
  // only when the package is neither in use nor due an update.
  struct PCase {
    AppKind kind;
    bool play;
    std::optional<Version> in_use;
    std::optional<OfferedRelease> target;
    bool update, set_up;
    const char* version;
    const char* status;
    bool card_beta;
  } pcases[] = {
      {AppKind::Play, true, {}, {}, false, false, "Google Play", "Android", false},
      {AppKind::Play, false, {}, {}, false, false, "coming soon", "Android", false},
      {AppKind::Docker, false, v("1.0.0"), offer("2.0.0-beta.1", true), true, true,
       "v1.0.0 → v2.0.0-beta.1", "Update available", true},
      {AppKind::Pypi, false, v("2.0.0"), offer("2.0.0"), false, true, "v2.0.0", "In use", false},
      {AppKind::Pypi,
       false,
       {},
       offer("2.0.0-rc.1", true),
       false,
       false,
       "v2.0.0-rc.1",
       "Python",
       true},
      {AppKind::Docker, false, {}, {}, false, false, "coming soon", "Docker", false},
  };
  for (const PCase& c : pcases) {
    app.kind = c.kind;
    // The entry is shared by all rows, so the Android settings must be cleared each time.
    // Otherwise a row after the first Play one would still look as if it were on Google Play.
    app.android.reset();
    if (c.play) app.android = AndroidSettings{"org.example"};
    ps.version_in_use = c.in_use;
    ps.target = c.target;
    ps.update_available = c.update;
    ps.in_use = c.set_up;
    EXPECT_EQ(package_version_text(app, ps), c.version);
    EXPECT_EQ(package_status_text(app, ps).text, c.status) << c.version;
    EXPECT_EQ(package_version_beta(ps), c.card_beta) << c.version;
  }
  German german(true);
  app.kind = AppKind::Docker;
  // Clears what the last row left in the status, so this is a Docker package with no release.
  // "Docker" is a name and reads the same in German.
  ps = {};
  EXPECT_EQ(package_version_text(app, ps), "demnächst");
  EXPECT_EQ(package_status_text(app, ps).text, "Docker");
}

TEST(CardTexts, NamesAccentsAndDescriptions) {
  using P = std::vector<NamePiece>;
  // The prefix is matched without regard to case and must be followed by a space. Exactly one
  // space belongs to it: "kvx  Two" leaves " Two" with its second space. Without that space, or
  // with another prefix, the name stays in one piece with the flag off.
  EXPECT_EQ(app_name_pieces("KVX Notes"), (P{{"KVX ", false}, {"Notes", true}}));
  EXPECT_EQ(app_name_pieces("kvx  Two"), (P{{"kvx ", false}, {" Two", true}}));
  EXPECT_EQ(app_name_pieces("KVXNotes"), (P{{"KVXNotes", false}}));
  EXPECT_EQ(app_name_pieces("KVX"), (P{{"KVX", false}}));
  EXPECT_EQ(app_name_pieces("KVZ Notes"), (P{{"KVZ Notes", false}}));

  struct Case {
    const char* accent;
    Color color;
  } cases[] = {{"#FF0000", rgb(0xFF0000)},
               {"##FF0000", rgb(0xFF0000)},
               {"#F00", ACCENT},
               {"red", ACCENT},
               {"", ACCENT}};
  // Six hex digits are needed, and extra leading # signs are dropped. Short forms, colour names
  // and an empty text fall back to ACCENT, so a bad catalog value still gives a usable colour.
  for (const Case& c : cases) {
    AppEntry a = windows_app("x");
    a.accent = c.accent;
    EXPECT_EQ(app_accent(a), c.color) << c.accent;
  }
  // 18 % toward white in the dark look, 22 % toward black in the light one.
  EXPECT_EQ(tinted_accent(rgb(0x2F7DF6), false), (Color{84, 148, 248, 255}));
  EXPECT_EQ(tinted_accent(rgb(0x2F7DF6), true), (Color{37, 98, 192, 255}));

  AppEntry a = windows_app("x");
  a.description = "  One\tline\n\n two   words ";
  a.description_de = " ";
  // Tabs, line breaks and runs of spaces shrink to one space, and the ends are trimmed. A German
  // text made only of blanks counts as missing, so the English one is used.
  EXPECT_EQ(card_description(a, false), "One line two words");
  EXPECT_EQ(card_description(a, true), "One line two words");
  a.description_de = "Deutsch";
  EXPECT_EQ(card_description(a, true), "Deutsch");

  a.website = "https://example.org";
  EXPECT_EQ(card_link_target(a)->label, "Website");
  a.github = "https://github.com/example/x";
  // Once both links are set, the GitHub address wins over the website, in the target as well as in
  // the label.
  EXPECT_EQ(card_link_target(a)->url, "https://github.com/example/x");
  EXPECT_EQ(card_link_target(a)->label, "GitHub");

  EXPECT_TRUE(counts_downloads(AppKind::Android));
  EXPECT_FALSE(counts_downloads(AppKind::Docker));
  // A zero as second number leaves the installs out of the tooltip. With 56, in German, they are
  // added after the dot, and the thousands separator changes from a comma to a point.
  EXPECT_EQ(download_tooltip(1234, 0), "1,234 downloads");
  German german(true);
  EXPECT_EQ(download_tooltip(1234, 56), "1.234 Downloads · 56 Installationen");
}

TEST(CardTexts, ChipsInOrderAndCutWhereTheyStopFitting) {
  Catalog catalog;
  catalog.apps = {windows_app("main"), windows_app("c1"), windows_app("c2")};
  catalog.apps[1].parent = "main";
  AppStatus s;
  // The install is on the beta channel while the offer is stable, so the "Beta" chip here comes
  // from the installed version. Admin and service come from the offered release's installer.
  s.installed = installed("1.0.0", true, true);
  s.target = offer("1.0.0");
  s.target->pointer.installer->admin = true;
  s.target->pointer.installer->services = {"svc"};
  // A null catalog stands for an unknown count and gives no component chip at all. Otherwise the
  // count is also compared with the length of child_apps, so the two ways of counting cannot drift
  // apart.
  auto chips = [&](const Catalog* c) {
    std::optional<size_t> count;
    if (c) {
      ComponentCounts counts = component_counts(*c);
      // An app without components may have no entry in the map, so a missing key is read as 0.
      count = counts.contains("main") ? counts.at("main") : 0;
      EXPECT_EQ(*count, child_apps(c->apps, "main").size());
    }
    return card_chips(s, count);
  };
  EXPECT_EQ(texts(chips(&catalog)),
            (std::vector<std::string>{"Beta", "Pinned", "Admin [tip]", "Service [tip]",
                                      "+1 component [tip]"}));
  catalog.apps[2].parent = "main";
  catalog.apps[0].parent = "main";  // naming itself does not count
  EXPECT_EQ(texts(chips(&catalog)).back(), "+2 components [tip]");
  EXPECT_EQ(texts(chips(nullptr)).size(), 4u);
  {
    German german(true);
    // Index 3 is the service chip, after Beta, Pinned and Admin. The tooltip names the service
    // itself.
    EXPECT_EQ(chips(&catalog)[3].tooltip, "Installiert einen Windows-Dienst: svc");
  }

  // 100…140, 146…186, 192…232: the third ends beyond 226.
  EXPECT_EQ(chips_that_fit({40, 40, 40}, 100, 226), 2u);
  // A chip that ends exactly at the limit still fits. The positions include a gap of 6 points
  // between chips, which takes part in the sum.
  EXPECT_EQ(chips_that_fit({40, 40, 40}, 100, 232), 3u);
  EXPECT_EQ(chips_that_fit({40, 200, 10}, 100, 232), 1u);  // the first that fails ends the row
  EXPECT_EQ(chips_that_fit({40}, 300, 232), 0u);
}

// ---- Geometry -------------------------------------------------------------------

TEST(Geometry, GridColumnsRowsAndVisibleRows) {
  // The cell width is the full width shared by the columns: 870 gives 3 of 290, and 7 apps then
  // need 3 rows, 3 × 238 = 714. A negative, NaN or infinite width is treated as 0 with one column,
  // so the height still follows from the number of apps and nothing is divided by zero columns.
  struct Case {
    float width;
    size_t apps;
    int columns;
    float cell;
    float height;
  } cases[] = {
      {200, 3, 1, 200, 3 * 238},
      {870, 7, 3, 290, 714},
      {1180, 0, 4, 295, 0},
      {-5, 2, 1, 0, 476},
      {NAN, 2, 1, 0, 476},
      {INFINITY, 1, 1, 0, 238},
      {570, 5000, 2, 285, 2500 * 238},
  };
  for (const Case& c : cases) {
    GridLayout g = grid_layout(c.width, c.apps);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_EQ(g.cell_width, c.cell) << c.width;
    EXPECT_EQ(g.height, c.height) << c.width;
  }
  GridLayout g = grid_layout(870, 7);
  // Index 4 in three columns is the second card of the second row: 10 + 290 = 300 across and 20 +
  // 238 = 258 down.
  PlacedRect r = grid_card_rect(g, ImVec2(10, 20), 4);
  EXPECT_EQ(rect(r), "300,258 590,496");

  // The arguments are the top of the list, the row height, the number of rows and the visible
  // span. The last index is one past the end: from 100 to 720 there is room for 620 / 68 = 9.1
  // rows, so ten are at least partly visible.
  VisibleRange v = visible_range(100, 68, 5000, 0, 720);
  EXPECT_EQ(v.first, 0u);
  EXPECT_EQ(v.last, 10u);
  // Scrolled by 1000 and a half rows, row 1000 is half hidden and still counts. The lower end is
  // (720 + 68034) / 68 = 1011.1, rounded up to 1012.
  v = visible_range(-68 * 1000.5f, 68, 5000, 0, 720);
  EXPECT_EQ(v.first, 1000u);
  EXPECT_EQ(v.last, 1012u);
  v = visible_range(800, 68, 5000, 0, 720);
  EXPECT_EQ(v.last - v.first, 0u);
  // Scrolled far past the end, the first index is held at the row count, so it never points beyond
  // the list.
  v = visible_range(-1e9f, 68, 5000, 0, 720);
  EXPECT_EQ(v.first, 5000u);
}

TEST(Geometry, ButtonsOfRowsAndCards) {
  // The arguments are the right edge, the vertical centre, the main button's width and whether
  // there is a documents button. Everything is laid out from the right: 16 points of margin,
  // 32-point square buttons and gaps of 8. The right width runs from the main button's left edge
  // to the menu's right edge, 984 - 744 = 240.
  RowButtons row = list_row_buttons(1000, 100, 160, true);
  EXPECT_EQ(rect(row.menu), "952,84 984,116");
  EXPECT_EQ(rect(row.docs), "912,84 944,116");
  EXPECT_EQ(rect(row.main), "744,84 904,116");
  EXPECT_EQ(row.right_width, 160 + 8 + 32 + 40);
  // Without documents the main button moves right into the free place, and the right width shrinks
  // by the 40 points of that button and its gap.
  row = list_row_buttons(1000, 100, 160, false);
  EXPECT_EQ(row.main.max.x, 944);
  EXPECT_EQ(row.right_width, 200);

  // In a card the main button has no fixed width. It fills the space from the left margin of 16 up
  // to 8 points before the menu button, and the row ends 16 points above the card's bottom.
  RowButtons card = card_buttons(PlacedRect{ImVec2(0, 0), ImVec2(295, 238)}, false);
  EXPECT_EQ(rect(card.main), "16,190 239,222");
  EXPECT_EQ(rect(card.menu), "247,190 279,222");
}

// ---- Menus --------------------------------------------------------------------

struct EntryLine {
  std::string label;
  bool enabled;
  CheckState check;
  std::string action;
};

// Turns each entry into one line, with its marks in a fixed order: off, check, red, then the
// action. A disabled entry still shows the action it carries, so a test sees both that it is off
// and what it would do.
std::vector<std::string> lines(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      out.push_back("--");
      continue;
    }
    std::string s = e.label;
    if (!e.enabled) s += " (off)";
    if (e.check == CheckState::Checked) s += " [x]";
    if (e.check == CheckState::Unchecked) s += " [ ]";
    if (e.danger) s += " (red)";
    s += " => " + (e.action ? describe(*e.action) : std::string("none"));
    out.push_back(s);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(Menus, WindowsAppEntries) {
  AppEntry app = windows_app("a");
  AppStatus s;
  MenuFlags flags;
  // Not installed, nothing released, watched, no links.
  flags.watched = true;
  // With no links, their group is left out together with its separator, so there is a single "--"
  // and never two in a row.
  EXPECT_EQ(lines(windows_menu_entries(app, s, flags)),
            (Lines{"Details => OpenDetails a", "Notify me when it comes out [x] => ToggleWatch a",
                   "Release notes => OpenReleaseNotes a", "Select version… => OpenSelectVersion a",
                   "--", "Hide app => HideApp a"}));

  // Released, not installed, with a beta channel and both links.
  s.target = offer("1.0.0");
  app.website = "https://example.org";
  app.github = "https://github.com/example/a";
  // In order, the flags say: watched, a beta channel exists, betas are on for this app, betas are
  // on for all apps.
  flags = {false, true, true, false};
  EXPECT_EQ(lines(windows_menu_entries(app, s, flags)),
            (Lines{"Details => OpenDetails a", "Install => Install a",
                   "Release notes => OpenReleaseNotes a", "Select version… => OpenSelectVersion a",
                   "Beta versions of this app [x] => ToggleBeta a", "--",
                   "Website => OpenUrl https://example.org",
                   "GitHub repository => OpenUrl https://github.com/example/a", "--",
                   "Hide app => HideApp a"}));

  // Installed, pinned, its main program running, no exe; all betas on.
  app.website.reset();
  app.github.reset();
  s.installed = installed("1.0.0", true);
  s.installed->exe.reset();
  s.running.main_running = true;
  // Betas for all apps are on while the app's own flag is off. The entry then shows as checked but
  // disabled, since the app's own switch has no effect.
  flags = {false, true, false, true};
  EXPECT_EQ(
      lines(windows_menu_entries(app, s, flags)),
      (Lines{"Details => OpenDetails a", "Open (off) => Launch a",
             "Show in Explorer => OpenFolder a", "Release notes => OpenReleaseNotes a",
             "Select version… => OpenSelectVersion a",
             "Beta versions of this app (off) [x] => ToggleBeta a",
             "Resume automatic updates => ResumeUpdates a", "--", "Reinstall (off) => Reinstall a",
             "Uninstall… (off) (red) => AskUninstall a", "--", "Hide app => HideApp a"}));

  // Its installer closes it: both stay enabled while it runs; no folder at all.
  app.install.closes_app = true;
  s.installed->install_dir.reset();
  std::vector<MenuEntry> entries = windows_menu_entries(app, s, {});
  Lines got = lines(entries);
  EXPECT_EQ(got[2], "Show in Explorer (off) => OpenFolder a");
  // Counted from the end, where the order is Reinstall, Uninstall, separator, Hide app. That keeps
  // the check valid when entries further up come or go.
  EXPECT_EQ(got[got.size() - 4], "Reinstall => Reinstall a");
  EXPECT_EQ(got[got.size() - 3], "Uninstall… (red) => AskUninstall a");

  German german(true);
  // Unlike the main button's label, a menu label comes back already translated, so it has to be
  // built while the German setting is active.
  EXPECT_EQ(windows_menu_entries(app, s, {})[2].label, "Im Explorer anzeigen");
}

TEST(Menus, PackageAppEntries) {
  AppEntry play = windows_app("g");
  play.kind = AppKind::Play;
  PackageStatus s;
  EXPECT_EQ(lines(package_menu_entries(play, s, {})),
            (Lines{"Details => OpenPackage g", "Notify me when it comes out [ ] => ToggleWatch g",
                   "--", "Hide app => HideApp g"}));
  play.android = AndroidSettings{"org.example&x=1"};
  // The id is percent-encoded, so its & and = stay part of the id value and do not start another
  // query parameter.
  EXPECT_EQ(lines(package_menu_entries(play, s, {}))[1],
            "Open in Google Play => OpenUrl "
            "https://play.google.com/store/apps/details?id=org.example%26x%3D1");

  struct Case {
    AppKind kind;
    const char* entry;
  } cases[] = {{AppKind::Docker, "Set up and update… => OpenPackage p"},
               {AppKind::Android, "Download APK… => OpenPackage p"},
               {AppKind::Pypi, "Install and update… => OpenPackage p"}};
  // Without a release a package offers only the notification. Once there is one, the kind's own
  // entry comes first and opens the package dialog, and the notify entry is gone, which puts the
  // release notes at index 1.
  for (const Case& c : cases) {
    AppEntry app = windows_app("p");
    app.kind = c.kind;
    app.website = "https://example.org/p";
    PackageStatus none;
    EXPECT_EQ(lines(package_menu_entries(app, none, {true, true, false, false})),
              (Lines{"Notify me when it comes out [x] => ToggleWatch p",
                     "Beta versions of this app [ ] => ToggleBeta p", "--",
                     "Website => OpenUrl https://example.org/p", "--", "Hide app => HideApp p"}));
    PackageStatus released;
    released.target = offer("1.0.0");
    Lines got = lines(package_menu_entries(app, released, {}));
    EXPECT_EQ(got[0], c.entry);
    EXPECT_EQ(got[1], "Release notes => OpenReleaseNotes p");
  }
}

TEST(Menus, DocumentsSplitByTheUiLanguage) {
  std::vector<AppDoc> docs(4);
  docs[0].id = "en";
  docs[0].language = "en";
  docs[1].id = "de";
  docs[1].language = "de";
  docs[2].id = "any";
  docs[3].id = "DE";
  docs[3].language = "DE";
  std::vector<const AppDoc*> refs = {&docs[0], &docs[1], &docs[2], &docs[3]};
  auto ids = [](const std::vector<const AppDoc*>& list) {
    std::string s;
    for (const AppDoc* d : list) s += d->id + " ";
    return s;
  };
  DocumentGroups g = split_documents_by_language(refs);
  // Documents without a language belong to the user's own group in either language, and codes are
  // compared without regard to case, so "DE" goes with "de". Within each group the original order
  // is kept.
  EXPECT_EQ(ids(g.own), "en any ");
  EXPECT_EQ(ids(g.other), "de DE ");
  German german(true);
  g = split_documents_by_language(refs);
  EXPECT_EQ(ids(g.own), "de any ");
  EXPECT_EQ(ids(g.other), "en DE ");
  EXPECT_EQ(document_badge_count(1), 1);
  // The badge shows at most 99, so it never needs more than two digits.
  EXPECT_EQ(document_badge_count(250), 99);
}

// ---- The popup's size and place ---------------------------------------------

TEST(MenuPopup, PlacedInsideTheWindowForAButtonAtEachEdgeAndCorner) {
  const PlacedRect window{ImVec2(0, 0), ImVec2(1180, 720)};
  auto button = [](float x, float y) { return PlacedRect{ImVec2(x, y), ImVec2(x + 32, y + 32)}; };
  // Two rows worth tracing: in "right edge, low" the popup would start at 400 - 4 - 399 = -3 and
  // is moved to 0. In "neither side" there are 384 points below the button and 296 above, so it
  // goes below and is moved up until it ends at 720, starting at 220.
  struct Case {
    const char* where;
    PlacedRect button;
    ImVec2 size;
    const char* placed;
  };
  const Case cases[] = {
      // Room below: 4 points under the button, left edges lined up.
      {"top-left corner", button(0, 0), {240, 300}, "0,36 240,336"},
      {"top edge", button(500, 0), {240, 300}, "500,36 740,336"},
      {"left edge", button(0, 300), {240, 300}, "0,336 240,636"},
      {"middle", button(500, 300), {240, 300}, "500,336 740,636"},
      // Past the right edge: lined up with the button's right edge instead.
      {"top-right corner", button(1148, 0), {240, 300}, "940,36 1180,336"},
      {"right edge", button(1132, 100), {240, 300}, "924,136 1164,436"},
      // No room below: above the button.
      {"bottom-left corner", button(0, 688), {240, 300}, "0,384 240,684"},
      {"bottom edge", button(500, 688), {240, 300}, "500,384 740,684"},
      {"bottom-right corner", button(1148, 688), {340, 300}, "840,384 1180,684"},
      // Hardly room above, less below: above, moved down into the window.
      {"right edge, low", button(1148, 400), {240, 399}, "940,0 1180,399"},
      // A button partly outside the window: the popup stays inside.
      {"past the left edge", button(-20, 100), {240, 300}, "0,136 240,436"},
      // Room on neither side: the larger side, moved into the window.
      {"neither side", button(500, 300), {240, 500}, "500,220 740,720"},
      // Taller than the window: the window's height, from its top.
      {"too tall", button(500, 300), {240, 900}, "500,0 740,720"},
  };
  for (const Case& c : cases) {
    const PlacedRect placed = menu_popup_rect(c.button, c.size, window);
    EXPECT_EQ(rect(placed), c.placed) << c.where;
    // The bounds are checked apart from the exact strings, so a row added with a wrong expected
    // rectangle cannot pass a popup that leaves the window.
    EXPECT_GE(placed.min.x, 0) << c.where;
    EXPECT_GE(placed.min.y, 0) << c.where;
    EXPECT_LE(placed.max.x, 1180) << c.where;
    EXPECT_LE(placed.max.y, 720) << c.where;
  }
}

TEST(MenuPopup, HeightComesFromTheEntries) {
  AppEntry app = windows_app("a");
  app.website = "https://example.org";
  AppStatus s;
  s.installed = installed("1.0.0", true);
  // Details, Open, Show in Explorer, Release notes, Select version…, Resume,
  // --, Reinstall, Uninstall…, --, Website, --, Hide app; margins of 6.
  EXPECT_EQ(menu_height(windows_menu_entries(app, s, {})), 6 + 10 * 30 + 3 * 9 + 6);
  std::vector<AppDoc> docs(3);
  docs[1].language = "de";
  DocumentGroups groups{{&docs[0], &docs[2]}, {}};
  // Document rows are 32 points high, 2 more than the entries of the other menus.
  EXPECT_EQ(documents_menu_height(groups), 6 + 2 * 32 + 6);
  groups.other.push_back(&docs[1]);
  // A separator and the "Other languages" caption before the others.
  EXPECT_EQ(documents_menu_height(groups), 6 + 2 * 32 + 9 + 22 + 32 + 6);
}

// ---- Headless frames ---------------------------------------------------------------

// A window object with a catalog, drawn as the app list draws it.
class CatalogFrame : public ::testing::Test {
 protected:
  // The member order matters: tmp is declared before app, so the folder exists when the lock file
  // is created in it, and it outlives app. The lock result is dereferenced unchecked, which relies
  // on nobody else holding a lock in a new folder. The catalog must be set as well, since add and
  // draw dereference it.
  CatalogFrame() : app(*(*sys::FileLock::try_acquire(tmp / "launcher.lock"))) {
    app.state = std::make_shared<SharedState>(State{});
    app.catalog = Catalog{};
  }

  // Sorts the entry by kind into the apps or the packages. The returned reference points into a
  // vector, so a later add to the same list may leave it dangling; finish with it before adding
  // the next entry of that sort.
  AppEntry& add(AppEntry entry) {
    auto& list = entry.kind == AppKind::App || entry.kind == AppKind::Launcher
                     ? app.catalog->apps
                     : app.catalog->packages;
    list.push_back(std::move(entry));
    return list.back();
  }

  // One section with the given apps, in catalog order.
  void draw() {
    // The section holds pointers into the catalog's vectors, so it is built anew for each frame
    // and stays right after entries were added. Windows apps always come before packages, whatever
    // the order of the add calls.
    sections.assign(1, AppSection{"Apps", {}});
    for (const AppEntry& e : app.catalog->apps) sections[0].apps.push_back(&e);
    for (const AppEntry& e : app.catalog->packages) sections[0].apps.push_back(&e);
    catalog_list_body(app, app.view_cache, sections, actions, snapshot);
  }

  Lines click(ImVec2 at) {
    // Drawing only appends to the actions, so they are emptied first and the result holds just
    // what this click pushed.
    actions.clear();
    ui.click(at, [&] { draw(); });
    return describe(actions);
  }

  // Draws a fresh frame first, so the position fits the present state. A missing text fails the
  // test but does not stop it; the caller then goes on with the point 0,0.
  ImVec2 centre_of_text(std::string_view text) {
    ui.frame_in_window([&] { draw(); });
    auto t = ui.find_text(text);
    EXPECT_TRUE(t) << text << ": " << ui.all_text();
    return t ? ImVec2((t->min.x + t->max.x) / 2, (t->min.y + t->max.y) / 2) : ImVec2();
  }

  TempDir tmp;
  LauncherApp app;
  InstalledSnapshot snapshot;
  std::vector<AppSection> sections;
  std::vector<UiAction> actions;
  ImGuiHarness ui;
};

// The first card of a 1180-point grid: below the 44-point heading, 295 wide.
constexpr float kCardTop = 44;
// Both points lie on the button row of the first card, 32 points above its bottom: 16 of margin
// and half of the 32-point height. 263 is the middle of the menu button, which spans 247 to 279.
// They fit the grid only, not the list.
const ImVec2 kMain(120, kCardTop + 238 - 32);
const ImVec2 kMenu(263, kCardTop + 238 - 32);

TEST_F(CatalogFrame, MainButtonsPushTheirAction) {
  AppEntry& a = add(windows_app("a", "KVX Notes"));
  // The setups build on each other and must run in this order. "open" still has release 1.0.0 from
  // the first case, "update" only raises it to 1.2.0, and "queued" wins over the helper that is
  // still running. The last one clears it all, which leaves nothing to offer.
  struct Case {
    const char* what;
    std::function<void()> setup;
    Lines pushed;
  } cases[] = {
      {"install", [&] { a.channels[Channel::Stable] = pointer("1.0.0"); }, {"Install a"}},
      {"open",
       [&] {
         InstalledApp r = installed("1.0.0");
         r.id = "a";
         snapshot["a"] = r;
       },
       {"Launch a"}},
      {"update", [&] { a.channels[Channel::Stable] = pointer("1.2.0"); }, {"Install a"}},
      {"running", [&] { app.running["a"].others = {"helper"}; }, {}},
      {"queued", [&] { app.jobs["a"] = install_job(); }, {}},
      // The bar is no button: a click on it is a click on the card.
      {"progress",
       [&] {
         app.jobs["a"].queued = false;
         app.jobs["a"].progress = InstallProgress{1, 2, InstallStage::Downloading};
       },
       {"OpenDetails a"}},
      {"notify",
       [&] {
         app.jobs.clear();
         app.running.clear();
         snapshot.clear();
         a.channels.clear();
       },
       {"ToggleWatch a"}},
  };
  for (Case& c : cases) {
    c.setup();
    EXPECT_EQ(click(kMain), c.pushed) << c.what;
  }
  // The watched app's toggle reads "Notifying you".
  app.settings.watch = {"a"};
  ui.frame_in_window([&] { draw(); });
  // The button draws its label in capitals, so the search uses that form.
  EXPECT_TRUE(ui.find_text("NOTIFYING YOU")) << ui.all_text();
}

TEST_F(CatalogFrame, ProgressShowsInTheCard) {
  AppEntry& a = add(windows_app("a"));
  a.channels[Channel::Stable] = pointer("1.0.0");
  app.jobs["a"] = install_job();
  // Without this the job would count as waiting, and the card would show the queued button instead
  // of the bar.
  app.jobs["a"].queued = false;
  app.jobs["a"].progress = InstallProgress{420, 1000, InstallStage::Downloading};
  ui.frame_in_window([&] { draw(); });
  EXPECT_TRUE(ui.find_text("Downloading 42%")) << ui.all_text();
  // The menu button became the cancel button.
  EXPECT_EQ(click(kMenu), (Lines{"CancelJob a"}));
}

TEST_F(CatalogFrame, CardsOpenTheirDialogAndTheLinkItsAddress) {
  add(windows_app("a"));
  AppEntry docker = windows_app("d", "Stack");
  docker.kind = AppKind::Docker;
  docker.github = "https://github.com/example/d";
  add(docker);
  EXPECT_EQ(click(ImVec2(150, kCardTop + 120)), (Lines{"OpenDetails a"}));
  // The Docker package is the second card, because draw puts packages after the apps.
  EXPECT_EQ(click(ImVec2(295 + 150, kCardTop + 120)), (Lines{"OpenPackage d"}));
  ImVec2 link = centre_of_text("GitHub");
  EXPECT_GT(link.x, 295);
  // The link lies on the card, and a click on it must push its own action alone, without opening
  // the package dialog as well.
  EXPECT_EQ(click(link), (Lines{"OpenUrl https://github.com/example/d"}));
  // The package's main button goes to its dialog, not to the card.
  add(windows_app("x"));
  app.catalog->packages[0].channels[Channel::Stable] = pointer("1.0.0");
  // The new Windows app takes the second place, so the package has moved to the third card.
  EXPECT_EQ(click(ImVec2(2 * 295 + 120, kMain.y)), (Lines{"OpenPackage d"}));
}

TEST_F(CatalogFrame, MenuOpensTogglesAndRunsOneEntry) {
  AppEntry& a = add(windows_app("a"));
  a.channels[Channel::Stable] = pointer("1.0.0");
  // Opening the menu is the view's own business and pushes no action.
  EXPECT_EQ(click(kMenu), Lines{});
  ImVec2 entry = centre_of_text("Select version…");
  EXPECT_GT(entry.y, kMenu.y + 16);  // below the button
  EXPECT_EQ(click(entry), (Lines{"OpenSelectVersion a"}));
  ui.frame_in_window([&] { draw(); });
  EXPECT_FALSE(ui.find_text("Select version…")) << "closed after the click";

  // A second click on the button closes it again; Escape does too.
  click(kMenu);
  ui.frame_in_window([&] { draw(); });
  ASSERT_TRUE(ui.find_text("Hide app"));
  click(kMenu);
  ui.frame_in_window([&] { draw(); });
  EXPECT_FALSE(ui.find_text("Hide app")) << ui.all_text();
  click(kMenu);
  ui.press_key(GLFW_KEY_ESCAPE, [&] { draw(); });
  ui.frame_in_window([&] { draw(); });
  EXPECT_FALSE(ui.find_text("Hide app")) << ui.all_text();
}

TEST_F(CatalogFrame, DocumentsMenuOpensTheClickedDocument) {
  AppEntry& a = add(windows_app("a"));
  AppDoc guide;
  guide.id = "guide";
  guide.title = "User guide";
  guide.file = DocFile{"guide.pdf", 1, ""};
  AppDoc odd;
  odd.id = "odd";
  odd.title = "Odd";
  odd.file = DocFile{"odd.xyz", 1, ""};
  // Only the guide is expected to be offered; the badge of 1 below shows that the .xyz file is
  // left out of the count.
  a.docs = {guide, odd};
  add(windows_app("b"));  // the heading counts 2, so "1" is the badge alone
  // One shown document: the badge says 1, the main button ends before it.
  ui.frame_in_window([&] { draw(); });
  auto badge = ui.find_text("1");
  ASSERT_TRUE(badge) << ui.all_text();
  // With documents the card's middle button spans 207 to 239, and the badge is centred 2 points
  // before its right edge, at 237.
  EXPECT_NEAR((badge->min.x + badge->max.x) / 2, 295 - 88 + 32 - 2, 1.5);
  // 223 is the centre of the documents button, 207 + 16. The click only opens the list.
  EXPECT_EQ(click(ImVec2(295 - 72, kMain.y)), Lines{});
  EXPECT_EQ(click(centre_of_text("User guide")), (Lines{"OpenDocument a guide"}));
}

// The open popup of the last frame; null when none is open.
const ImGuiWindow* open_popup() {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Popup)) return w;
  return nullptr;
}

TEST_F(CatalogFrame, MenusAtTheWindowsEdgesShowEveryEntryAndRunIt) {
  // Two rows of four cards in the grid, eight rows in the list: seven
  // installed Windows apps with the longest menu, and a Docker app with
  // documents in two languages last.
  for (int i = 0; i < 7; ++i) {
    AppEntry& e = add(windows_app(fmt::format("app{}", i), fmt::format("Tool {}", i)));
    e.channels[Channel::Stable] = pointer("1.0.0");
    e.channels[Channel::Beta] = pointer("1.1.0-beta.1");
    e.website = "https://example.org/" + e.id;
    e.github = "https://github.com/example/" + e.id;
    InstalledApp r = installed("1.0.0", true);
    r.id = e.id;
    snapshot[e.id] = r;
  }
  AppEntry stack = windows_app("stack", "Stack");
  stack.kind = AppKind::Docker;
  stack.channels[Channel::Stable] = pointer("2.0.0");
  stack.website = "https://example.org/stack";
  // The empty language gives a document for everyone, named "any". In the English interface "de"
  // and "fr" fall under the other languages, so this menu has its separator and caption too.
  for (const char* lang : {"", "de", "fr"}) {
    AppDoc doc;
    doc.id = std::string("guide-") + (*lang ? lang : "any");
    doc.title = std::string("Guide ") + (*lang ? lang : "any");
    doc.language = lang;
    doc.file = DocFile{doc.id + ".pdf", 1, ""};
    stack.docs.push_back(doc);
  }
  add(stack);
  const PlacedRect window{ImVec2(0, 0), ImVec2(1180, 720)};
  const GridLayout grid = grid_layout(1180, 8);
  // The case indices below rely on four columns: 3 is the last card of the first row, and 6 and 7
  // lie in the second.
  ASSERT_EQ(grid.columns, 4);
  auto buttons = [&](size_t i, bool with_docs) {
    if (app.settings.view == ViewMode::Grid)
      return card_buttons(grid_card_rect(grid, ImVec2(0, kCardTop), i), with_docs);
    // The main button's width is passed as 0, since only the menu and documents buttons are used
    // and their places do not depend on it. A row's centre is the heading plus whole rows plus
    // half a row.
    return list_row_buttons(1180, kCardTop + kListRowHeight * (static_cast<float>(i) + 0.5f), 0,
                            with_docs);
  };
  struct Case {
    const char* what;
    size_t index;
    bool docs;           // the documents button, else the menu button
    const char* run;     // the entry clicked
    const char* pushed;  // what it pushes
  };
  const Case cases[] = {
      {"rightmost card of the first row", 3, false, "Uninstall…", "AskUninstall app3"},
      {"a card of the last row", 6, false, "Uninstall…", "AskUninstall app6"},
      {"the last app's menu", 7, false, "Hide app", "HideApp stack"},
      {"the last app's documents", 7, true, "Guide fr", "OpenDocument stack guide-fr"},
  };
  for (ViewMode view : {ViewMode::Grid, ViewMode::List}) {
    app.settings.view = view;
    for (const Case& c : cases) {
      const std::string what =
          fmt::format("{} ({})", c.what, view == ViewMode::Grid ? "grid" : "list");
      const RowButtons b = buttons(c.index, c.docs);
      const PlacedRect button = c.docs ? b.docs : b.menu;
      EXPECT_EQ(click(button.center()), Lines{}) << what;
      // One more frame after the click, so that the popup and its texts are read in their settled
      // state.
      ui.frame_in_window([&] { draw(); });
      const ImGuiWindow* popup = open_popup();
      ASSERT_TRUE(popup) << what;
      const PlacedRect placed{popup->Pos,
                              ImVec2(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y)};
      EXPECT_GE(placed.min.x, window.min.x) << what;
      EXPECT_GE(placed.min.y, window.min.y) << what;
      EXPECT_LE(placed.max.x, window.max.x) << what;
      EXPECT_LE(placed.max.y, window.max.y) << what;
      // The height worked out from the entries is the one they take.
      EXPECT_EQ(popup->Size.y, popup->ContentSize.y + 2 * kMenuMargin) << what;
      // No scroll range means that no entry is cut off or has to be scrolled to.
      EXPECT_EQ(popup->ScrollMax.y, 0) << what;
      // Every entry is drawn inside the popup.
      const Lines labels =
          c.docs        ? Lines{"Guide any", "Guide de", "Guide fr"}
          : c.index < 7 ? Lines{"Details",
                                "Open",
                                "Show in Explorer",
                                "Release notes",
                                "Select version…",
                                "Beta versions of this app",
                                "Resume automatic updates",
                                "Reinstall",
                                "Uninstall…",
                                "Website",
                                "GitHub repository",
                                "Hide app"}
                        : Lines{"Set up and update…", "Release notes", "Website", "Hide app"};
      // A text counts only if it lies within the popup, because the same word may also be drawn
      // elsewhere: the Docker card can show a "Website" link of its own.
      for (const std::string& label : labels) {
        bool shown = false;
        for (const auto& t : ui.texts())
          shown |= t.text == label && placed.contains(t.min) && t.max.x <= placed.max.x &&
                   t.max.y <= placed.max.y;
        EXPECT_TRUE(shown) << what << ": " << label << " in " << rect(placed) << ": "
                           << ui.all_text();
      }
      // And runs when clicked.
      std::optional<ImVec2> entry;
      for (const auto& t : ui.texts())
        if (t.text == c.run && placed.contains(t.min))
          entry = ImVec2((t.min.x + t.max.x) / 2, (t.min.y + t.max.y) / 2);
      ASSERT_TRUE(entry) << what;
      // The click also closes the menu, so the next case starts without an open popup.
      EXPECT_EQ(click(*entry), Lines{c.pushed}) << what;
    }
  }
}

// Very long names, right-to-left text, a combining mark, an invalid accent and a missing icon must
// neither break a frame nor push a text past the window's right edge.
TEST_F(CatalogFrame, BadCatalogTextsKeepTheLayout) {
  AppEntry a = windows_app("a", std::string(500, 'N'));
  a.summary = std::string(500, 's');
  a.description = "שלום עולם e\xCC\x81 " + std::string(500, 'd');
  a.accent = "not a colour";
  a.icon = "icons/missing.png";
  add(a);
  AppEntry b = windows_app("b", "KVX \xF0\x9F\x98\x80 Emoji");
  b.channels.clear();
  add(b);
  app.settings.view = ViewMode::List;
  for (ViewMode view : {ViewMode::List, ViewMode::Grid}) {
    app.settings.view = view;
    ui.frame_in_window([&] { draw(); });
    for (const auto& t : ui.texts()) {
      EXPECT_LE(t.max.x, 1180 + 0.5f) << t.text.substr(0, 20);
      // Any piece of the long name or summary that is drawn must end in an ellipsis, which shows
      // that it was shortened and not simply clipped.
      if (t.text.find("NNN") != std::string::npos || t.text.find("sss") != std::string::npos) {
        EXPECT_TRUE(t.text.ends_with("…")) << t.text.substr(0, 20);
      }
    }
  }
}

TEST_F(CatalogFrame, EmptySectionsShowNoHeading) {
  add(windows_app("a"));
  // The sections are made by hand, as draw always builds a single one. The first stays empty on
  // purpose.
  std::vector<AppSection> two = {AppSection{"Installed", {}}, AppSection{"Coming soon", {}}};
  two[1].apps.push_back(&app.catalog->apps[0]);
  for (ViewMode view : {ViewMode::Grid, ViewMode::List}) {
    app.settings.view = view;
    ui.frame_in_window([&] { catalog_list_body(app, app.view_cache, two, actions, snapshot); });
    EXPECT_FALSE(ui.find_text("Installed")) << ui.all_text();
    auto heading = ui.find_text("Coming soon");
    ASSERT_TRUE(heading) << ui.all_text();
    // The heading sits in the middle of the first 44 points, which shows that the empty section
    // before it takes up no height either.
    EXPECT_NEAR((heading->min.y + heading->max.y) / 2, 22, 2);
  }
  // No sections at all: nothing but the space after the list.
  ui.frame_in_window([&] { catalog_list_body(app, app.view_cache, {}, actions, snapshot); });
  EXPECT_TRUE(ui.texts().empty()) << ui.all_text();
}

TEST_F(CatalogFrame, OnlyVisibleRowsAreDrawn) {
  for (int i = 0; i < 5000; ++i)
    add(windows_app("app" + std::to_string(i), "App " + std::to_string(i)));
  app.settings.view = ViewMode::List;
  // A second, lower window of 400 points is used, so that few rows fit and the limit is easy to
  // count.
  ImGuiHarness small(ImVec2(1180, 400));
  small.frame_in_window([&] { draw(); });
  int names = 0;
  // The space after "App" matters: it keeps the section's heading "Apps" out of the count.
  for (const auto& t : small.texts())
    if (t.text.starts_with("App ")) ++names;
  // 400 points show the heading and at most 6 rows of 68.
  EXPECT_GE(names, 5);
  // Below the 44-point heading 356 points remain, and 356 / 68 = 5.2, so five full rows and part
  // of a sixth. Any more would mean that rows outside the window are drawn too.
  EXPECT_LE(names, 6);
  EXPECT_TRUE(small.find_text("5000")) << "the heading counts every app";
}

}  // namespace
}  // namespace kvx
