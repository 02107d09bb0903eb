// The release-notes and version dialogs: the rows each shows for a release
// list, their labels in both languages, which Install buttons are enabled,
// what a click pushes, and the states of a list that is loading, failed or
// empty.
#include <gtest/gtest.h>

#include "core/src/texts.hpp"

#include "launcher/src/dialogs/release_notes_dialog.hpp"
#include "launcher/src/dialogs/select_version_dialog.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx {
namespace {

using dialog_test::DialogWindow;
using dialog_test::German;
using dialog_test::release;
using dialog_test::v;
using dialog_test::windows_app;

// Newest not first, a withdrawn one, one without an installer, a beta.
ReleaseIndex mixed_list() {
  ReleaseIndex index;
  ReleaseInfo withdrawn = release("1.2.0", Channel::Stable, "Broken.");
  // Set by hand because a withdrawn release splits the two dialogs: the notes list keeps it and
  // marks it, the version list drops it.
  withdrawn.yanked = true;
  // The notes hold only blanks and the text goes into notes_de, so this entry shows what the
  // English view does when there are only German notes.
  ReleaseInfo german_only = release("1.0.0", Channel::Stable, "  ");
  german_only.notes_de = "Erste Ausgabe.";
  // The tests pick rows by position and compare whole lists, so this order is part of every
  // expectation. The trailing false on 0.9.0 leaves that release without an installer.
  index.releases = {release("1.1.0", Channel::Stable, "Fixes."), withdrawn,
                    release("2.0.0-beta.1", Channel::Beta, ""),
                    release("0.9.0", Channel::Stable, "Source only.", false), german_only};
  return index;
}

TEST(ReleaseNotesDialog, EveryReleaseInFileOrder) {
  const ReleaseIndex index = mixed_list();
  // Flattens each row into one line, so that a single comparison covers version, channel,
  // withdrawn mark, date and notes. The language is set for the duration of the call and also
  // passed to release_note_rows as an argument.
  auto rows_text = [&](bool german) {
    German language(german);
    std::vector<std::string> out;
    for (const ReleaseNoteRow& r : release_note_rows(index, german))
      out.push_back(fmt::format("{} {}{} {} | {}", r.version, r.channel.text,
                                r.withdrawn ? " withdrawn" : "", r.date, r.notes));
    return out;
  };
  // All five releases appear, in the order of the list and not by version. The blank English notes
  // of 1.0.0 give way to its German text; the beta has notes in neither language and gets the
  // placeholder.
  EXPECT_EQ(rows_text(false), (std::vector<std::string>{
                                  "v1.1.0 Stable Mar 5, 2025 | Fixes.",
                                  "v1.2.0 Stable withdrawn Mar 5, 2025 | Broken.",
                                  "v2.0.0-beta.1 Beta Mar 5, 2025 | No notes.",
                                  "v0.9.0 Stable Mar 5, 2025 | Source only.",
                                  "v1.0.0 Stable Mar 5, 2025 | Erste Ausgabe.",
                              }));
  // The fallback works the other way round too: 1.1.0 has no German notes, so the German view
  // shows "Fixes." under a German date.
  EXPECT_EQ(rows_text(true)[2], "v2.0.0-beta.1 Beta 5. März 2025 | Keine Hinweise.");
  EXPECT_EQ(rows_text(true)[0], "v1.1.0 Stable 5. März 2025 | Fixes.");
  EXPECT_EQ(channel_pill(Channel::Beta).color, WARNING);
  EXPECT_EQ(channel_pill(Channel::Stable).color, SUCCESS);
}

TEST(SelectVersionDialog, InstallableReleasesAndTheirButtons) {
  const ReleaseIndex index = mixed_list();
  // The installed version and the job flag go straight into version_choices, so the rows are
  // checked without a window or a stored record.
  auto rows_text = [&](std::optional<Version> installed, bool job, bool german) {
    German language(german);
    std::vector<std::string> out;
    for (const VersionChoice& c : version_choices(index, installed, job))
      out.push_back(fmt::format("{} {} {} {}{}", c.version, c.channel.text, c.detail, c.label,
                                c.enabled ? "" : " (disabled)"));
    return out;
  };
  // Three of the five releases remain: 1.2.0 is withdrawn and 0.9.0 has no installer. Only the row
  // of the installed version changes its label and is disabled; the older 1.0.0 can still be
  // installed.
  EXPECT_EQ(rows_text(v("1.1.0"), false, false),
            (std::vector<std::string>{
                "v1.1.0 Stable Mar 5, 2025 · 2.00 MB download Installed (disabled)",
                "v2.0.0-beta.1 Beta Mar 5, 2025 · 2.00 MB download Install",
                "v1.0.0 Stable Mar 5, 2025 · 2.00 MB download Install",
            }));
  // Build metadata counts: another build of the installed version is not it.
  EXPECT_EQ(rows_text(v("1.1.0+other"), false, false)[0],
            "v1.1.0 Stable Mar 5, 2025 · 2.00 MB download Install");
  // While the app has a job nothing can be installed.
  for (const std::string& row : rows_text(std::nullopt, true, false))
    EXPECT_TRUE(row.ends_with("(disabled)")) << row;
  EXPECT_EQ(rows_text(v("1.1.0"), false, true)[0],
            "v1.1.0 Stable 5. März 2025 · 2.00 MB Download Installiert (disabled)");
  // An empty list gives no rows, not a placeholder row.
  EXPECT_TRUE(version_choices(ReleaseIndex{}, std::nullopt, false).empty());
}

// One width has to hold "Install" and "Installed" in the current language, so both labels are
// measured again under each language, with 116 as the lower limit.
TEST(SelectVersionDialog, ButtonWidthFitsBothLabels) {
  for (bool german : {false, true}) {
    German language(german);
    testing::ImGuiHarness ui;
    float width = 0;
    // Text can only be measured while a frame is running, so the width is taken in one frame and
    // compared with the button sizes in the next.
    ui.frame([&] { width = version_button_width(); });
    EXPECT_GE(width, 116);
    ui.frame([&] {
      EXPECT_GE(width, button_size(tr("Installed")).x);
      EXPECT_GE(width, button_size(tr("Install")).x);
    });
  }
}

// Runs the dialog on app "a" with 1.1.0 installed. The catalog entry, the installed record, the
// release list and the dialog are tied together by that id.
TEST(SelectVersionDialog, InstallPushesTheChosenReleaseAndStaysOpen) {
  DialogWindow w;
  w.app().catalog->apps.push_back(windows_app("a", "Alpha"));
  w.install(dialog_test::installed("a", "1.1.0"));
  w.app().releases["a"] = mixed_list();
  w.app().dialog = Dialog{SelectVersionDialog{"a"}};
  w.frames(3);
  EXPECT_TRUE(w.ui().find_text("Alpha"));
  EXPECT_TRUE(w.ui().find_text("Select the version to install"));
  EXPECT_FALSE(w.ui().find_text("v1.2.0")) << "withdrawn";
  EXPECT_FALSE(w.ui().find_text("v0.9.0")) << "no installer";
  // The installed row's button does nothing.
  ASSERT_TRUE(w.click_text("INSTALLED"));
  EXPECT_TRUE(w.actions().empty());
  // The first "Install" is the beta's row.
  ASSERT_TRUE(w.click_text("INSTALL"));
  // The pushed action names the release of the clicked row, 2.0.0-beta.1, together with its own
  // installer file.
  EXPECT_EQ(w.pushed(),
            std::vector<std::string>{"InstallVersion a 2.0.0-beta.1 beta setup-2.0.0-beta.1.exe"});
  EXPECT_TRUE(w.app().dialog) << "the window closes it when it applies the action";
}

// Runs both dialogs through three states of the list. Each pass opens a dialog, looks for its text
// and closes it again with its button.
TEST(ReleaseDialogs, LoadingFailedAndEmptyLists) {
  DialogWindow w;
  w.app().catalog->apps.push_back(windows_app("a", "Alpha"));
  struct Case {
    // Three states in one value: nullopt means no entry for the app, which is loading; an error is
    // a failed load; an empty index is a loaded list without releases.
    std::optional<tl::expected<ReleaseIndex, std::string>> list;
    const char* notes_text;    // shown by the release-notes dialog; none: a spinner
    const char* version_text;  // shown by the version dialog
  } cases[] = {
      {std::nullopt, nullptr, nullptr},
      {tl::unexpected(std::string("no connection")), "no connection", "no connection"},
      {ReleaseIndex{}, "No releases yet.",
       "Choosing an older version turns off automatic updates for this app."},
  };
  for (const Case& c : cases) {
    // Removes the entry of the previous case; without this, a case with nullopt would still find
    // the old list.
    w.app().releases.clear();
    if (c.list) w.app().releases["a"] = *c.list;
    for (bool versions : {false, true}) {
      w.app().dialog =
          versions ? Dialog{SelectVersionDialog{"a"}} : Dialog{ReleaseNotesDialog{"a"}};
      w.frames(3);
      ASSERT_TRUE(w.app().dialog);
      const char* expected = versions ? c.version_text : c.notes_text;
      // While loading there is no text to look for, so the check is only that the dialog does not
      // already claim an empty list.
      if (expected)
        EXPECT_TRUE(w.ui().find_text(expected)) << expected << " in " << w.ui().all_text();
      else
        EXPECT_FALSE(w.ui().find_text("No releases yet."));
      ASSERT_TRUE(w.click_text("CLOSE"));
      EXPECT_FALSE(w.app().dialog);
    }
  }
  // CLOSE clears the dialog itself: six passes leave no action behind.
  EXPECT_TRUE(w.actions().empty());
}

// The state follows from the entry in releases alone: missing, error or index. An index without
// releases counts as loaded.
TEST(ReleaseDialogs, ReleaseListViewStates) {
  DialogWindow w;
  EXPECT_EQ(release_list_view(w.app(), "a").state, ReleaseListView::State::Loading);
  w.app().releases["a"] = tl::unexpected(std::string("bad"));
  EXPECT_EQ(release_list_view(w.app(), "a").state, ReleaseListView::State::Failed);
  EXPECT_EQ(*release_list_view(w.app(), "a").error, "bad");
  w.app().releases["a"] = ReleaseIndex{};
  EXPECT_EQ(release_list_view(w.app(), "a").state, ReleaseListView::State::Loaded);
}

}  // namespace
}  // namespace kvx
