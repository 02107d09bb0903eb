// Message boxes and the save dialog on Windows, shown for real (on the test
// display) and answered by a click the test posts to the box's window, as a
// person's click arrives.
#include "sys/src/dialogs.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "sys/src/dialogs_support.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/win/wide.hpp"
#include "testing/win/dialog_windows.hpp"

namespace kvx::sys {
namespace {

using namespace std::chrono_literals;

// The dialog window (#32770) with this title, waited for up to 20 s.
HWND wait_for_dialog(const std::wstring& title) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (HWND box = FindWindowW(L"#32770", title.c_str())) return box;
  return nullptr;
}

// Shows the question on its own thread and answers it with the button.
bool answer_question(const std::string& title, int button) {
  auto asked = std::async(std::launch::async, [&] { return ask_yes_no(title, "Sure?"); });
  HWND box = wait_for_dialog(win::wide(title));
  EXPECT_NE(box, nullptr) << "no box titled " << title;
  if (box) PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  return asked.get();
}

TEST(WindowsDialogs, QuestionIsYesOnlyWhenYesIsClicked) {
  // The title beyond the code page finds the box: the texts reach the
  // system as they are.
  EXPECT_TRUE(answer_question("Deinstallieren \xe2\x80\x93 K\xc3\xbc 1", IDYES));
  EXPECT_FALSE(answer_question("Deinstallieren \xe2\x80\x93 K\xc3\xbc 2", IDNO));
}

TEST(WindowsDialogs, NoticeWaitsUntilItIsClosed) {
  const std::string title = "KVX Launcher \xe2\x80\x93 notice";
  std::atomic<bool> done{false};
  auto shown = std::async(std::launch::async, [&] {
    show_message_box(title, "it failed", MessageKind::Error);
    done = true;
  });
  HWND box = wait_for_dialog(win::wide(title));
  ASSERT_NE(box, nullptr);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  shown.get();
  EXPECT_TRUE(done);
}

// Any dialog window of this process, waited for up to 20 s.
HWND wait_for_any_dialog() {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (HWND dialog = kvx::testing::own_dialog()) return dialog;
  return nullptr;
}

TEST(WindowsDialogs, SaveDialogSuggestsTheNameInDownloadsAndCancelGivesNothing) {
  std::error_code ec;
  std::filesystem::create_directories(*downloads(), ec);
  const std::string name = "kvx-test-" + std::to_string(GetCurrentProcessId()) + ".zip";
  std::filesystem::remove(*downloads() / name, ec);
  for (int button : {IDOK, IDCANCEL}) {
    auto asked = std::async(std::launch::async, [&] { return ask_save_path(name, "ZIP", "zip"); });
    HWND dialog = wait_for_any_dialog();
    ASSERT_NE(dialog, nullptr);
    std::this_thread::sleep_for(200ms);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    auto target = asked.get();
    if (button == IDCANCEL) {
      EXPECT_EQ(target, std::nullopt);
      continue;
    }
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->chosen);
    EXPECT_EQ(target->path, *downloads() / name);
  }
}

TEST(WindowsDialogs, CatalogNameCannotLeaveTheFolderByAnySeparator) {
  for (const char* name : {"..\\..\\evil\\demo.zip", "C:demo.zip", "x/demo.zip", "a:b\\demo.zip"})
    EXPECT_EQ(plain_file_name(name, "zip"), "demo.zip") << name;
}

}  // namespace
}  // namespace kvx::sys
