// The uninstall confirmation and the install-launcher offer: what they show
// in both languages, what each button pushes or saves, and that Escape and
// "Cancel" close without an action.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "launcher/src/controller/saves.hpp"
#include "launcher/src/dialogs/install_launcher_dialog.hpp"
#include "launcher/src/dialogs/uninstall_dialog.hpp"
#include "launcher/src/foundation/settings.hpp"
#include "launcher/tests/dialogs/dialog_harness.hpp"

namespace kvx {
namespace {

using dialog_test::DialogWindow;
using dialog_test::German;

// The title uses the catalog's name for "tool", the name recorded at installation for "bare",
// which the catalog lacks, and the plain id for "ghost", which is known to neither. The folder
// comes from the installation record alone.
TEST(UninstallDialog, TitleAndFolder) {
  DialogWindow w;
  w.app().catalog->apps.push_back(dialog_test::windows_app("tool", "Tool"));
  w.install(dialog_test::installed("tool", "1.0.0"));
  InstalledApp no_folder = dialog_test::installed("bare", "1.0.0");
  no_folder.install_dir.reset();
  w.install(no_folder);
  struct Case {
    const char* id;
    bool german;
    UninstallView view;
  } cases[] = {
      {"tool", false, {"Uninstall Tool?", "/opt/tool"}},
      {"tool", true, {"Tool deinstallieren?", "/opt/tool"}},
      {"bare", false, {"Uninstall Recorded bare?", std::nullopt}},
      {"ghost", false, {"Uninstall ghost?", std::nullopt}},
  };
  for (const Case& c : cases) {
    // uninstall_view takes no language argument and follows the language in use, so each row sets
    // it before the call.
    German language(c.german);
    EXPECT_EQ(uninstall_view(w.app(), c.id), c.view) << c.id;
  }
}

TEST(UninstallDialog, UninstallPushesCancelAndEscapeDoNot) {
  DialogWindow w;
  w.install(dialog_test::installed("tool", "1.0.0"));
  w.app().dialog = Dialog{UninstallDialog{"tool"}};
  w.frames(3);
  EXPECT_TRUE(w.ui().find_text("/opt/tool")) << w.ui().all_text();
  // Buttons draw their labels in capitals, and click_text looks for the text as drawn.
  ASSERT_TRUE(w.click_text("CANCEL"));
  EXPECT_FALSE(w.app().dialog);

  w.app().dialog = Dialog{UninstallDialog{"tool"}};
  w.frames(3);
  w.press_key(GLFW_KEY_ESCAPE);
  EXPECT_FALSE(w.app().dialog);
  // Nothing clears the list between the two closings, so this one check covers both Cancel and
  // Escape.
  EXPECT_TRUE(w.actions().empty());

  // Nothing installed: still offered, the window decides.
  w.app().dialog = Dialog{UninstallDialog{"ghost"}};
  w.frames(3);
  ASSERT_TRUE(w.click_text("UNINSTALL"));
  EXPECT_FALSE(w.app().dialog);
  EXPECT_EQ(w.pushed(), std::vector<std::string>{"Uninstall ghost"});
}

TEST(InstallLauncherDialog, TextsInBothLanguages) {
  EXPECT_EQ(install_launcher_text(false),
            "Adds KVX Launcher to the Start menu and the desktop so you can install, open and "
            "update all Tarnwick apps in one place.");
  EXPECT_EQ(install_launcher_text(true),
            "Fügt den KVX Launcher zum Startmenü und zum Desktop hinzu – damit installierst, "
            "öffnest und aktualisierst du alle Tarnwick Apps an einem Ort.");
  DialogWindow w;
  // install_launcher_text gets its language as an argument, but the drawn dialog follows the
  // language in use, which must therefore be set before the frames.
  German language(true);
  w.app().dialog = Dialog{InstallLauncherDialog{}};
  w.frames(3);
  EXPECT_TRUE(w.ui().find_text("KVX Launcher installieren")) << w.ui().all_text();
  EXPECT_TRUE(w.ui().find_text(w.app().paths.dir.string()));
  EXPECT_TRUE(w.ui().find_text("OHNE INSTALLATION AUSFÜHREN"));
}

TEST(InstallLauncherDialog, InstallPushesAndRunWithoutInstallingIsSaved) {
  DialogWindow w;
  w.app().dialog = Dialog{InstallLauncherDialog{}};
  w.frames(3);
  ASSERT_TRUE(w.click_text("INSTALL"));
  EXPECT_FALSE(w.app().dialog);
  EXPECT_EQ(w.pushed(), std::vector<std::string>{"InstallLauncher"});
  // Choosing to install does not count as dismissing the offer; only declining sets the flag.
  EXPECT_FALSE(w.app().settings.install_prompt_dismissed);

  // Without this the InstallLauncher action from the first half would still be in the list
  // compared below.
  w.actions().clear();
  w.app().dialog = Dialog{InstallLauncherDialog{}};
  w.frames(3);
  ASSERT_TRUE(w.click_text("RUN WITHOUT INSTALLING"));
  EXPECT_FALSE(w.app().dialog);
  // Drawing only asks; the window declines the offer after the frame.
  EXPECT_EQ(w.pushed(), std::vector<std::string>{"DeclineInstallOffer"});
  EXPECT_FALSE(w.app().settings.install_prompt_dismissed);
  // Stands in for the window, which does this when it handles DeclineInstallOffer.
  decline_install_offer(w.app());
  EXPECT_TRUE(w.app().settings.install_prompt_dismissed);
  // The background writer writes what waits when it goes.
  w.app().saver.reset();
  // Reads the file back from disk, so the flag must have been written and not just held in memory.
  EXPECT_TRUE(load_settings(w.app().paths).install_prompt_dismissed);
}

TEST(InstallLauncherDialog, FailedSaveShowsTheErrorAndHoldsForThisRun) {
  DialogWindow w;
  // A folder where settings.json should be: the write fails.
  std::filesystem::create_directories(w.app().paths.dir / "settings.json" / "x");
  // The flag is set in memory whether or not the write succeeds, so the offer stays away for this
  // run.
  decline_install_offer(w.app());
  EXPECT_TRUE(w.app().settings.install_prompt_dismissed);
  ASSERT_TRUE(w.app().saver);
  // The write happens in the background; flushing first makes sure its failure has been recorded
  // before it is taken.
  w.app().saver->flush();
  EXPECT_EQ(w.app().saver->take_failures().size(), 1u);
  // With no readable file the settings come back as defaults, so the next start would make the
  // offer again.
  EXPECT_FALSE(load_settings(w.app().paths).install_prompt_dismissed);
}

}  // namespace
}  // namespace kvx
