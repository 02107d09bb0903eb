#include "testing/save_dialogs.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <windows.h>

#include "testing/win/dialog_windows.hpp"

namespace kvx::testing {
namespace {

// The known folder's value under "User Shell Folders", which the shell
// reads from the current user's registry.
constexpr const wchar_t* kShellFolders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* kDownloadsValue = L"{374DE290-123F-4565-9164-39C4925E467B}";

}  // namespace

struct SaveDialogsSaveTo::State {
  std::atomic<bool> stop{false};
  std::thread answerer;
};

SaveDialogsSaveTo::SaveDialogsSaveTo(const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
  std::filesystem::create_directories(folder);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot set the test's Downloads folder");
  const std::wstring value = folder.wstring();
  const LSTATUS rc = RegSetValueExW(key, kDownloadsValue, 0, REG_EXPAND_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot set the test's Downloads folder");
  // The dialog answers once it has settled; a dialog that is still there
  // afterwards is answered again.
  state_->answerer = std::thread([state = state_.get()] {
    while (!state->stop) {
      if (HWND dialog = own_dialog()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

SaveDialogsSaveTo::~SaveDialogsSaveTo() {
  state_->stop = true;
  state_->answerer.join();
}

}  // namespace kvx::testing
