// The details dialog: its main button, facts, texts, components and What's
// new as tables of cases in both languages, and headless frames of the whole
// dialog for what its buttons push and when it closes.
#include "launcher/src/dialogs/details_dialog.hpp"

#include <gtest/gtest.h>

#include "core/src/stats.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx {
namespace {

using dialog_test::DialogWindow;
using dialog_test::German;
using dialog_test::installed;
using dialog_test::pointer;
using dialog_test::release;
using dialog_test::v;
using dialog_test::windows_app;

// Builds an offer by hand. The beta flag is separate from the version text, so a beta needs both,
// as in offer("2.0.0-beta.1", true). A size of nullopt stands for a release without an installer.
OfferedRelease offer(const char* version, bool beta = false, std::optional<uint64_t> size = 1024) {
  return OfferedRelease{beta, pointer(version, size)};
}

// Folds a button into one line so that a table can compare label, action and flags at once: a
// disabled update button that closes the dialog reads "Update [Install a] closes disabled". The
// suffixes appear only when they apply, and "none" means that no button is offered.
std::string describe_button(const std::optional<DetailsButton>& b, const std::string& id) {
  if (!b) return "none";
  return fmt::format("{} [{}]{}{}", b->label, dialog_test::describe(details_action(b->action, id)),
                     b->closes ? " closes" : "", b->enabled ? "" : " disabled");
}

// The rows show which state wins. An available update gives way to Open when the app is pinned, or
// when its main program runs and the installer does not close it. Other programs in use leave no
// button at all, and neither does an installation without a program to start. With nothing
// installed or offered, the button toggles the watch instead.
TEST(DetailsDialog, MainButtonTable) {
  struct Case {
    const char* what;
    std::optional<InstalledApp> inst;
    std::optional<OfferedRelease> target;
    // The rows fill these flags by position, so a new flag placed between them shifts the meaning
    // of every value behind it; the order here and in the rows must change together.
    bool update = false;
    bool pinned = false;
    // Belongs to the catalog entry, not to the status: it says that the installer closes the
    // running program itself, which is why a running main program then does not block the update.
    bool closes_app = false;
    bool main_running = false;
    bool in_use = false;
    bool no_exe = false;
    bool watched = false;
    // A running job greys the button out but keeps its label and action, so the row still expects
    // "Update".
    bool job = false;
    const char* english;
    const char* german;
  } cases[] = {
      {"update", installed("a", "1.0.0"), offer("1.1.0"), true, false, false, false, false, false,
       false, false, "Update [Install a] closes", "Aktualisieren [Install a] closes"},
      {"update while a job runs", installed("a", "1.0.0"), offer("1.1.0"), true, false, false,
       false, false, false, false, true, "Update [Install a] closes disabled",
       "Aktualisieren [Install a] closes disabled"},
      {"pinned", installed("a", "1.0.0"), offer("1.1.0"), true, true, false, false, false, false,
       false, false, "Open [Launch a] closes", "Öffnen [Launch a] closes"},
      {"main program runs", installed("a", "1.0.0"), offer("1.1.0"), true, false, false, true,
       false, false, false, false, "Open [Launch a] closes", "Öffnen [Launch a] closes"},
      {"main program runs, installer closes it", installed("a", "1.0.0"), offer("1.1.0"), true,
       false, true, true, false, false, false, false, "Update [Install a] closes",
       "Aktualisieren [Install a] closes"},
      {"in use", installed("a", "1.0.0"), offer("1.1.0"), true, false, false, false, true, false,
       false, false, "none", "none"},
      {"installed without a program", installed("a", "1.1.0"), offer("1.1.0"), false, false, false,
       false, false, true, false, false, "none", "none"},
      {"nothing to offer",
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       "Notify me [ToggleWatch a]",
       "Benachrichtige mich [ToggleWatch a]"},
      {"nothing to offer, watched",
       {},
       {},
       false,
       false,
       false,
       false,
       false,
       false,
       true,
       false,
       "Notifying you [ToggleWatch a]",
       "Du wirst benachrichtigt [ToggleWatch a]"},
      {"beta offered",
       {},
       offer("2.0.0-beta.1", true),
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       "Install beta [Install a] closes",
       "Beta installieren [Install a] closes"},
      {"stable offered",
       {},
       offer("2.0.0"),
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       "Install [Install a] closes",
       "Installieren [Install a] closes"},
  };
  for (const Case& c : cases) {
    AppEntry app = windows_app("a", "A");
    app.install.closes_app = c.closes_app;
    AppStatus s;
    s.installed = c.inst;
    // Rows without an installation have no record to change, so pinned and no_exe mean nothing
    // there.
    if (s.installed) {
      s.installed->pinned = c.pinned;
      if (c.no_exe) s.installed->exe.reset();
    }
    s.target = c.target;
    // Set by hand and not worked out from the versions, so the pinned row still has an update
    // available and shows that the button ignores it.
    s.update_available = c.update;
    s.running.main_running = c.main_running;
    // The blocking program is one other than the main one; a running main program is the separate
    // flag above.
    if (c.in_use) s.running.others = {"helper.exe"};
    const std::vector<std::string> watch =
        c.watched ? std::vector<std::string>{"a"} : std::vector<std::string>{};
    // The action in brackets and the suffixes are the same in both languages; only the label may
    // differ.
    for (bool german : {false, true}) {
      German language(german);
      EXPECT_EQ(describe_button(details_main_button(app, s, watch, c.job), "a"),
                german ? c.german : c.english)
          << c.what;
    }
  }
}

// Fills every source of a fact at once, so that comparing the whole list checks both the order and
// that nothing is missing or extra.
TEST(DetailsDialog, FactsInOrderAndOnlyWhenTheyApply) {
  Catalog catalog;
  catalog.categories.push_back(Category{"tools", "Tools", "Werkzeuge"});
  AppEntry app = windows_app("a", "A");
  app.category = "tools";
  app.tags = {"pdf", "office"};
  AppStatus s;
  s.installed = installed("a", "1.0.0");
  // 3 * 1024 * 1024 bytes must read "3.00 MB", so the size is counted in units of 1024.
  s.target = offer("1.1.0", false, 3 * 1024 * 1024);
  s.update_available = true;
  // Other running programs are listed under the same label as the services and come before them.
  s.running.others = {"helper.exe"};
  // The three services cover the naming rule: an empty name shows the id (svc), a name equal to
  // the id is shown once (agent), and a different name is followed by the id in parentheses, as in
  // "KVX Daemon (kvxd)". The last field chooses between running and stopped.
  s.running.services = {{"svc", "", true}, {"agent", "agent", false}, {"kvxd", "KVX Daemon", true}};
  s.running.main_running = true;
  Stats stats;
  // Four digits, so that the thousands separator shows: "1,234" in English and "1.234" in German.
  stats.apps["a"]["1.0.0"].downloads["total"] = 1234;
  stats.apps["a"]["1.0.0"].installs["total"] = 56;

  auto texts = [](const std::vector<DetailsFact>& facts) {
    std::vector<std::string> out;
    for (const DetailsFact& f : facts) out.push_back(f.label + ": " + f.value);
    return out;
  };
  {
    German language(false);
    EXPECT_EQ(
        texts(details_facts(app, s, &stats, catalog, false)),
        (std::vector<std::string>{
            "Installed version: v1.0.0", "Available: v1.1.0", "Released: Mar 5, 2025",
            "Download size: 3.00 MB", "Downloads: 1,234 (56 installations)", "Category: Tools",
            "Tags: pdf, office", "Install folder: /opt/a", "Windows service: helper.exe · running",
            "Windows service: svc · running", "Windows service: agent · stopped",
            "Windows service: KVX Daemon (kvxd) · running", "Running programs: a.exe"}));
  }
  {
    German language(true);
    // The language is both set and passed as an argument: labels and catalog texts must agree on
    // it.
    const auto facts = texts(details_facts(app, s, &stats, catalog, true));
    EXPECT_EQ(facts.front(), "Installierte Version: v1.0.0");
    EXPECT_NE(std::find(facts.begin(), facts.end(), "Kategorie: Werkzeuge"), facts.end());
    EXPECT_NE(std::find(facts.begin(), facts.end(), "Downloads: 1.234 (56 Installationen)"),
              facts.end())
        << ::testing::PrintToString(facts);
  }

  // Nothing known: no statistics, no category, no installer, no tags.
  AppEntry bare = windows_app("b", "B");
  AppStatus offered;
  // Without a size the download line is left out instead of showing zero; version and date remain.
  offered.target = offer("1.0.0", false, std::nullopt);
  EXPECT_EQ(texts(details_facts(bare, offered, nullptr, catalog, false)),
            (std::vector<std::string>{"Available: v1.0.0", "Released: Mar 5, 2025"}));
  // Statistics that are loaded but hold no entry for the app count the same as none: no download
  // line appears, and an empty status adds nothing either.
  Stats no_downloads;
  EXPECT_TRUE(details_facts(bare, AppStatus{}, &no_downloads, catalog, false).empty());
}

// The order is the description in the wanted language, the English description, then the summary
// by the same rule. Text of spaces alone counts as empty, so a German description of two spaces
// gives "Long". The result is trimmed, so " Short " becomes "Short", and with nothing filled in it
// is empty.
TEST(DetailsDialog, BodyTextFallsBackToTheSummary) {
  struct Case {
    const char *description, *description_de, *summary, *summary_de;
    bool german;
    const char* text;
  } cases[] = {
      {"Long", "Lang", "Short", "Kurz", false, "Long"},
      {"Long", "Lang", "Short", "Kurz", true, "Lang"},
      {"Long", "  ", "Short", "Kurz", true, "Long"},
      {"", "", "Short", "Kurz", false, "Short"},
      {"", "", " Short ", "", true, "Short"},
      {"", "", "", "", true, ""},
  };
  for (const Case& c : cases) {
    AppEntry app = windows_app("a", "A");
    app.description = c.description;
    app.description_de = c.description_de;
    app.summary = c.summary;
    app.summary_de = c.summary_de;
    EXPECT_EQ(details_text(app, c.german), c.text) << c.description << "/" << c.german;
  }
}

// A component's button follows similar rules to the main button but never closes the dialog here,
// so no row ends in "closes". Without a release there is no button at all, not even one for
// watching. A component in use keeps its "v1.0.0 → v1.2.0" status and loses only the button.
TEST(DetailsDialog, ComponentStatusAndButton) {
  struct Case {
    std::optional<InstalledApp> inst;
    std::optional<OfferedRelease> target;
    bool update, in_use, job;
    const char* status;
    const char* button;
  } cases[] = {
      {{}, {}, false, false, false, "coming soon", "none"},
      {{}, offer("1.2.0"), false, false, false, "v1.2.0 · Not installed", "Install [Install c]"},
      {{},
       offer("1.2.0"),
       false,
       false,
       true,
       "v1.2.0 · Not installed",
       "Install [Install c] disabled"},
      {installed("c", "1.0.0"), offer("1.2.0"), true, false, false, "v1.0.0 → v1.2.0",
       "Update [Install c]"},
      {installed("c", "1.2.0"), offer("1.2.0"), false, false, false, "v1.2.0 · Installed",
       "Open [Launch c]"},
      {installed("c", "1.0.0"), offer("1.2.0"), true, true, false, "v1.0.0 → v1.2.0", "none"},
  };
  for (const Case& c : cases) {
    AppStatus s;
    s.installed = c.inst;
    s.target = c.target;
    s.update_available = c.update;
    if (c.in_use) s.running.others = {"x.exe"};
    EXPECT_EQ(component_status_text(s), c.status);
    EXPECT_EQ(describe_button(component_button(windows_app("c", "C"), s, c.job), "c"), c.button)
        << c.status;
  }
  // Switched on only after the loop, whose rows expect English; component_status_text takes no
  // language argument.
  German language(true);
  AppStatus none;
  EXPECT_EQ(component_status_text(none), "demnächst");
}

// Walks one section through its states in order: no offer gives no section, an offer without an
// entry in releases is Loading, an entry holding an error is Failed, and an entry holding a list
// is Loaded.
TEST(DetailsDialog, WhatsNewFollowsTheReleaseList) {
  DialogWindow w;
  AppEntry app = windows_app("a", "A");
  AppStatus s;
  EXPECT_FALSE(whats_new(w.app(), app, s, false)) << "nothing offered, no section";
  s.target = offer("1.1.0");
  s.installed = installed("a", "1.1.0");  // the caption names the offered version anyway

  auto section = whats_new(w.app(), app, s, false);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->state, WhatsNew::State::Loading);
  EXPECT_EQ(section->caption, "What's new in v1.1.0");

  // The map keeps either a list or an error text for each app, and the error is shown word for
  // word.
  w.app().releases["a"] = tl::unexpected(std::string("releases.json: not found"));
  section = whats_new(w.app(), app, s, false);
  EXPECT_EQ(section->state, WhatsNew::State::Failed);
  EXPECT_EQ(section->text, "releases.json: not found");

  ReleaseIndex index;
  ReleaseInfo offered = release("1.1.0", Channel::Stable, "Faster.");
  offered.notes_de = "Schneller.";
  index.releases = {offered};
  w.app().releases["a"] = index;
  section = whats_new(w.app(), app, s, false);
  EXPECT_EQ(section->state, WhatsNew::State::Loaded);
  EXPECT_EQ(section->text, "Faster.");
  // The link needs more than one release; the two-release list further down brings it back.
  EXPECT_FALSE(section->all_notes) << "one release: no link to all of them";
  EXPECT_EQ(whats_new(w.app(), app, s, true)->text, "Schneller.");
  // Called without a language argument, so it follows the language in use and gives the English
  // notes.
  EXPECT_EQ(release_notes_text(w.app(), "a", v("1.1.0")), "Faster.");
  // The lookup wants exactly the same version: build metadata does not matter when versions are
  // ordered, but here it makes a different release.
  EXPECT_EQ(release_notes_text(w.app(), "a", v("1.1.0+build")), std::nullopt);
  EXPECT_EQ(release_notes_text(w.app(), "b", v("1.1.0")), std::nullopt);

  // The offered release is not in the list (or has no notes): "No notes.".
  index.releases = {release("1.0.0", Channel::Stable, "Old."), release("0.9.0")};
  w.app().releases["a"] = index;
  section = whats_new(w.app(), app, s, false);
  EXPECT_EQ(section->text, "No notes.");
  // The link depends on the length of the list, not on whether the offered release is in it.
  EXPECT_TRUE(section->all_notes);
  German language(true);
  EXPECT_EQ(whats_new(w.app(), app, s, true)->text, "Keine Hinweise.");
  EXPECT_EQ(whats_new(w.app(), app, s, true)->caption, "Neu in v1.1.0");
}

TEST(DetailsDialog, DocumentsInTheLanguageInUseFirst) {
  AppEntry app = windows_app("a", "A");
  // Title and id are the same, and an empty file name makes a document that is a web link instead
  // of a file.
  auto doc = [](const char* id, const char* language, const char* file) {
    AppDoc d;
    d.id = id;
    d.title = id;
    d.language = language;
    if (*file) {
      d.file = DocFile{};
      d.file->name = file;
    } else
      d.url = "https://example.invalid/" + std::string(id);
    return d;
  };
  // "any" has no language and is still shown, so it is the file data.bin that keeps "odd" out of
  // both lists.
  app.docs = {doc("en", "en", "guide.md"), doc("de", "de", "anleitung.md"), doc("any", "", ""),
              doc("odd", "", "data.bin")};
  auto ids = [](const std::vector<const AppDoc*>& docs) {
    std::vector<std::string> out;
    for (const AppDoc* d : docs) out.push_back(d->id);
    return out;
  };
  // Documents in the language in use come first, then those without a language, then those in
  // another one. The catalog's order would give en, de, any.
  EXPECT_EQ(ids(documents_to_show(app, false)), (std::vector<std::string>{"en", "any", "de"}));
  EXPECT_EQ(ids(documents_to_show(app, true)), (std::vector<std::string>{"de", "any", "en"}));
}

// A window of 720 leaves 260 outside the body. The same margin would give 40 at a height of 300
// and 940 at 1200, so 220 and 520 are the limits that hold there.
TEST(DetailsDialog, BodyHeightLimits) {
  EXPECT_EQ(details_body_max_height(300), 220);
  EXPECT_EQ(details_body_max_height(720), 460);
  EXPECT_EQ(details_body_max_height(1200), 520);
}

// ---- Whole dialog ----------------------------------------------------------------

TEST(DetailsDialog, ClosesWhenTheAppLeavesTheCatalog) {
  DialogWindow w;
  w.app().catalog->apps.push_back(windows_app("a", "Alpha"));
  w.app().dialog = Dialog{DetailsDialog{"a"}};
  w.frames(3);
  ASSERT_TRUE(w.app().dialog);
  EXPECT_TRUE(w.ui().find_text("Alpha"));
  // The dialog holds only the app's id and looks the app up again while drawing, so one frame
  // after the entry is gone is enough to close it.
  w.app().catalog->apps.clear();
  w.frame();
  EXPECT_FALSE(w.app().dialog);
  // An app of another list is no Windows program: no details.
  AppEntry docker = windows_app("d", "Docker");
  docker.kind = AppKind::Docker;
  w.app().catalog->packages.push_back(docker);
  w.app().dialog = Dialog{DetailsDialog{"d"}};
  w.frame();
  EXPECT_FALSE(w.app().dialog);
  // With no catalog loaded the dialog must close too, not reach into it. This comes last because
  // the steps above still need the catalog.
  w.app().catalog.reset();
  w.app().dialog = Dialog{DetailsDialog{"a"}};
  w.frame();
  EXPECT_FALSE(w.app().dialog);
}

// One app is given a parent, a component, two links and two releases, so that every button of the
// table is present in the same dialog.
TEST(DetailsDialog, ButtonsPushTheirActions) {
  DialogWindow w;
  AppEntry parent = windows_app("suite", "Suite");
  AppEntry app = windows_app("a", "Alpha");
  app.parent = "suite";
  app.website = "https://example.invalid/alpha";
  app.github = "https://github.invalid/alpha";
  app.channels[Channel::Stable] = pointer("1.1.0");
  AppEntry component = windows_app("a-plugin", "Alpha Plugin");
  component.parent = "a";
  component.channels[Channel::Stable] = pointer("0.5.0");
  // An entry that names itself as its parent; it is used at the end to check that it does not
  // become its own component.
  AppEntry self_parent = windows_app("loop", "Loop");
  self_parent.parent = "loop";
  w.app().catalog->apps = {parent, app, component, self_parent};
  ReleaseIndex index;
  // Two releases are needed here, because a list of one shows no link to all release notes.
  index.releases = {release("1.1.0", Channel::Stable, "Faster."), release("1.0.0")};
  w.app().releases["a"] = index;
  w.app().dialog = Dialog{DetailsDialog{"a"}};
  w.frames(3);
  ASSERT_TRUE(w.ui().find_text("Faster.")) << w.ui().all_text();

  struct Case {
    const char* text;
    const char* pushed;
    // Only installing closes the dialog. The other buttons just push an action and leave it to the
    // window to act, even when the action opens another dialog.
    bool open_after;
  } cases[] = {
      {"Suite", "OpenDetails suite", true},
      {"Alpha Plugin", "OpenDetails a-plugin", true},
      {"WEBSITE", "OpenUrl https://example.invalid/alpha", true},
      {"GITHUB", "OpenUrl https://github.invalid/alpha", true},
      {"ALL RELEASE NOTES", "OpenReleaseNotes a", true},
      {"INSTALL", "Install a", false},
  };
  for (const Case& c : cases) {
    w.actions().clear();
    // Set anew for each row, so that no row depends on what the click before it did to the dialog.
    w.app().dialog = Dialog{DetailsDialog{"a"}};
    w.frames(3);
    // The component's own button says "Install" too: take the footer's,
    // which is drawn last.
    std::optional<testing::DrawnText> target;
    for (const testing::DrawnText& t : w.ui().texts())
      if (t.text == c.text) target = t;
    ASSERT_TRUE(target) << c.text << " in " << w.ui().all_text();
    w.click(ImVec2((target->min.x + target->max.x) / 2, (target->min.y + target->max.y) / 2));
    // Compares the whole list, so a click that pushed a second action would fail as well.
    EXPECT_EQ(w.pushed(), std::vector<std::string>{c.pushed}) << c.text;
    EXPECT_EQ(w.app().dialog.has_value(), c.open_after) << c.text;
  }

  // "Close" closes without an action; the looping component is not listed.
  w.actions().clear();
  w.app().dialog = Dialog{DetailsDialog{"loop"}};
  w.frames(3);
  EXPECT_FALSE(w.ui().find_text("COMPONENTS"));
  ASSERT_TRUE(w.click_text("CLOSE"));
  EXPECT_FALSE(w.app().dialog);
  EXPECT_TRUE(w.actions().empty());
}

TEST(DetailsDialog, NotifyMeKeepsTheDialogOpen) {
  DialogWindow w;
  w.app().catalog->apps.push_back(windows_app("soon", "Soon"));
  w.app().dialog = Dialog{DetailsDialog{"soon"}};
  w.frames(3);
  ASSERT_TRUE(w.click_text("NOTIFY ME"));
  // Drawing only asks for the change; the settings are untouched at this point, so the label has
  // not changed yet.
  EXPECT_EQ(w.pushed(), std::vector<std::string>{"ToggleWatch soon"});
  EXPECT_TRUE(w.app().dialog);
  // The window adds the id; the next frame shows the new label.
  w.app().settings.watch.push_back("soon");
  // The label is worked out from the watch list on each frame, so a single frame shows the change.
  w.frame();
  EXPECT_TRUE(w.ui().find_text("NOTIFYING YOU"));
}

TEST(DetailsDialog, ReleaseListFailureOrNoInstallerStillDraws) {
  DialogWindow w;
  AppEntry app = windows_app("a", "Alpha");
  app.channels[Channel::Stable] = pointer("1.0.0", std::nullopt);  // no installer
  w.app().catalog->apps.push_back(app);
  w.app().releases["a"] = tl::unexpected(std::string("could not load the release list"));
  w.app().dialog = Dialog{DetailsDialog{"a"}};
  w.frames(3);
  EXPECT_TRUE(w.ui().find_text("could not load the release list")) << w.ui().all_text();
  // No installer means no size, and the fact is left out entirely.
  EXPECT_FALSE(w.ui().find_text("Download size"));
  // An empty list replaces the error: the section is now loaded, finds no entry for 1.0.0 and says
  // so.
  w.app().releases["a"] = ReleaseIndex{};
  w.frame();
  EXPECT_TRUE(w.ui().find_text("No notes."));
  EXPECT_TRUE(w.app().dialog);
}

// A maker's mistake in the catalog: a name or summary of thousands of
// characters. The header is cut after a few rows with an ellipsis, the
// whole text shows as a tooltip, and the footer's buttons stay inside the
// window, where a click on Close closes the dialog.
TEST(DetailsDialog, HugeHeaderTextsAreCutAndTheFooterStaysInTheWindow) {
  // Starts with a word of its own, so that the first row can be told from the wrapped ones. The
  // loop stops at 4 + 2000 * 5 = 10004 characters.
  std::string words = "Name";
  while (words.size() < 10'000) words += " word";
  struct Case {
    const char* what;
    std::string name;
    std::string summary;
  } cases[] = {
      {"words", words, words},
      {"one long word", "Name" + std::string(10'000, 'x'), std::string(10'000, 'y')},
  };
  // Both the smaller and the larger window are tried, since the room left for the footer depends
  // on the display height.
  for (const ImVec2 display : {ImVec2(860, 540), ImVec2(1180, 720)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " at " << display.x << "x" << display.y);
      DialogWindow w;
      // Must be set before the first frame, as the dialog lays itself out by the display size.
      w.ui().io().DisplaySize = display;
      AppEntry app = windows_app("a", c.name);
      app.summary = c.summary;
      app.channels[Channel::Stable] = pointer("1.1.0");
      w.app().catalog->apps = {app};
      w.app().dialog = Dialog{DetailsDialog{"a"}};
      w.frames(4);

      // Collects the rows of the name by how they can begin: "Name" for the first, "word" or "x"
      // for a wrapped one. The summary may hold the same words, so the font size of 22 is what
      // picks out the name.
      std::vector<testing::DrawnText> name_rows;
      for (const testing::DrawnText& t : w.ui().texts())
        if (t.text.starts_with("Name") || t.text.starts_with("word") || t.text.starts_with("x"))
          if (t.size == 22) name_rows.push_back(t);
      ASSERT_FALSE(name_rows.empty()) << w.ui().all_text().substr(0, 400);
      EXPECT_LE(name_rows.size(), static_cast<size_t>(kHeaderRows));
      // The last row must end in the UTF-8 bytes of the ellipsis, which shows that the text was
      // cut and did not just happen to fit.
      EXPECT_TRUE(name_rows.back().text.ends_with("\xE2\x80\xA6")) << name_rows.back().text;

      for (const char* label : {"INSTALL", "CLOSE"}) {
        std::optional<testing::DrawnText> button = w.ui().find_text(label);
        ASSERT_TRUE(button) << label;
        EXPECT_GE(button->min.y, 0) << label;
        EXPECT_LE(button->max.y, display.y) << label;
        // The right edge counts too: one unbroken word of 10,000 letters could otherwise push the
        // dialog wider than the window.
        EXPECT_LE(button->max.x, display.x) << label;
      }

      // Hovering the name shows it whole in a tooltip in the body's font.
      const testing::DrawnText& first = name_rows.front();
      w.ui().move_mouse(ImVec2((first.min.x + first.max.x) / 2, (first.min.y + first.max.y) / 2));
      w.frames(3);
      bool tooltip = false;
      for (const testing::DrawnText& t : w.ui().texts())
        tooltip |= t.text.starts_with("Name") && t.size != 22;
      EXPECT_TRUE(tooltip);

      // Takes the mouse off the name and draws again, so that the tooltip is gone before Close is
      // looked up and clicked.
      w.ui().move_mouse(ImVec2(0, 0));
      w.frames(2);
      ASSERT_TRUE(w.click_text("CLOSE"));
      EXPECT_FALSE(w.app().dialog);
    }
  }
}
}  // namespace
}  // namespace kvx
