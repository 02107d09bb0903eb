// The program's boxes on Windows are the system's: a watcher thread looks
// for dialog windows (#32770) of this process and of the processes it
// started, reads what they show and answers them with the button's click
// (a save dialog first gets the path typed into its name field).
#include "testing/fake_dialogs.hpp"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/win/dialog_windows.hpp"

namespace kvx::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The text of a window of any process (WM_GETTEXT is carried across).
std::wstring text_of(HWND window) {
  wchar_t text[2048] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                      2000, &copied);
  return std::wstring(text, copied);
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> all;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// Whether the process is this one or was started by it (or by one it
// started).
bool is_ours(DWORD pid) {
  const DWORD own = GetCurrentProcessId();
  if (pid == own) return true;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  std::map<DWORD, DWORD> parent;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parent[entry.th32ProcessID] = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  for (int depth = 0; depth < 32 && pid != 0; ++depth) {
    const auto up = parent.find(pid);
    if (up == parent.end()) return false;
    pid = up->second;
    if (pid == own) return true;
  }
  return false;
}

}  // namespace

struct FakeDialogs::State {
  State() : watcher([this] { watch(); }) {}
  ~State() {
    stop = true;
    watcher.join();
  }

  void watch() {
    // Boxes answered, and boxes of other processes (looked at once).
    std::set<HWND> handled, foreign;
    while (!stop) {
      for (HWND box : visible_dialogs()) {
        if (handled.count(box) || foreign.count(box)) continue;
        DWORD pid = 0;
        GetWindowThreadProcessId(box, &pid);
        if (!is_ours(pid)) {
          foreign.insert(box);
          continue;
        }
        handled.insert(box);
        answer(box);
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  void answer(HWND box) {
    // The save dialog's question whether to replace the chosen file: the
    // path it was answered with stands (zenity asks that itself).
    if (saves.count(GetWindow(box, GW_OWNER))) {
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
      return;
    }
    ShownDialog shown;
    std::vector<HWND> edits, statics;
    for (HWND child : children_of(box)) {
      const std::wstring cls = class_of(child);
      if (cls == L"Edit" && IsWindowVisible(child)) edits.push_back(child);
      if (cls == L"Static") statics.push_back(child);
    }
    int button = IDOK;
    std::optional<fs::path> save_to;
    if (!edits.empty()) {
      shown.kind = "save";
      saves.insert(box);
      // The dialog fills its name field once it shows.
      HWND name = nullptr;
      for (auto end = std::chrono::steady_clock::now() + 5s;
           !name && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
        for (HWND edit : edits)
          if (!text_of(edit).empty()) name = edit;
      if (name) shown.text = win::utf8(text_of(name));
      std::lock_guard lock(mutex);
      save_to = save;
      if (!save_to) button = IDCANCEL;
      if (save_to && name) {
        const std::wstring path = save_to->wstring();
        SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
      }
    } else {
      shown.title = win::utf8(text_of(box));
      // The message is the longest text of the box (its icon has none).
      for (HWND s : statics) {
        std::string text = win::utf8(text_of(s));
        if (text.size() > shown.text.size()) shown.text = std::move(text);
      }
      shown.kind = GetDlgItem(box, IDYES) ? "question" : "notice";
      std::lock_guard lock(mutex);
      if (shown.kind == "question") button = yes ? IDYES : IDNO;
    }
    {
      std::lock_guard lock(mutex);
      dialogs.push_back(shown);
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  }

  std::mutex mutex;
  std::vector<ShownDialog> dialogs;
  bool yes = false;
  std::optional<fs::path> save;
  std::set<HWND> saves;  // the save dialogs (the watcher's own)
  std::atomic<bool> stop{false};
  std::thread watcher;
};

void PrintTo(const ShownDialog& dialog, std::ostream* out) {
  *out << dialog.kind << " \"" << dialog.title << "\": \"" << dialog.text << "\"";
}

FakeDialogs::FakeDialogs(const fs::path&) : state_(std::make_unique<State>()) {}

FakeDialogs::~FakeDialogs() = default;

void FakeDialogs::answer_questions(bool yes) {
  std::lock_guard lock(state_->mutex);
  state_->yes = yes;
}

void FakeDialogs::answer_saves(std::optional<fs::path> path) {
  std::lock_guard lock(state_->mutex);
  state_->save = std::move(path);
}

std::vector<ShownDialog> FakeDialogs::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->dialogs;
}

void FakeDialogs::forget() {
  std::lock_guard lock(state_->mutex);
  state_->dialogs.clear();
}

void FakeDialogs::add_to(std::map<std::string, std::string>&) const {}

}  // namespace kvx::testing
