// "Check this PC" of a Python app asks pip through the programs on PATH,
// here fake ones written as shell scripts, and "Save" stores the version
// the user runs.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/tests/dialogs/dialog_harness.hpp"
#include "launcher/tests/dialogs/package/package_dialog_helpers.hpp"
#include "testing/fake_programs.hpp"

namespace kvx {
namespace {

using namespace dialog_test;
using namespace package_dialog_test;

TEST(PackageDialog, CheckThisPcAndSaveTheVersionYouUse) {
  testing::TempDir bin_dir;
  testing::FakeBin bin(bin_dir / "bin");
  bin.add("py",
          "#!/bin/sh\n[ \"$3\" = show ] && [ \"$5\" = my-tool ] && "
          "printf 'Name: my-tool\\nVersion: 1.2\\n'\n");
  bin.add("python", "#!/bin/sh\nexit 1\n");
  bin.add("pipx", "#!/bin/sh\nexit 1\n");
  DialogWindow w;
  AppEntry app = python_app("my-tool");
  w.app().catalog->packages = {app};
  open(w, state_for(app));
  settle(w);
  ASSERT_TRUE(w.click_text("CHECK THIS PC"));
  for (int i = 0; i < 400 && open_state(w).pc_check_job; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.frame();
  }
  w.frame();
  EXPECT_TRUE(w.ui().find_text("v1.2.0 is installed (pip)")) << w.ui().all_text();
  EXPECT_EQ(open_state(w).version_in_use, "1.2.0");
  EXPECT_EQ(w.app().settings.packages.at("tool").version, "1.2.0");
  EXPECT_TRUE(w.app().settings.packages.at("tool").checks_pc);

  // "Save" stores the typed version in its normal form; a word cannot be
  // saved; an empty field clears the version, and the flag stays.
  open_state(w).version_in_use = " 3 ";
  settle(w);
  ASSERT_TRUE(w.click_text("SAVE"));
  EXPECT_EQ(w.app().settings.packages.at("tool").version, "3.0.0");
  open_state(w).version_in_use = "latest";
  settle(w);
  ASSERT_TRUE(w.click_text("SAVE"));
  EXPECT_EQ(w.app().settings.packages.at("tool").version, "3.0.0");
  open_state(w).version_in_use = "";
  settle(w);
  ASSERT_TRUE(w.click_text("SAVE"));
  EXPECT_EQ(w.app().settings.packages.at("tool").version, std::nullopt);
  EXPECT_TRUE(w.app().settings.packages.at("tool").checks_pc);
}

}  // namespace
}  // namespace kvx
