#include "testing/win/shell_commands.hpp"

#include <windows.h>

#include <stdexcept>
#include <vector>

namespace kvx::testing {
namespace {

constexpr const wchar_t* kWebLinks[] = {L"http\\shell\\open\\command",
                                        L"https\\shell\\open\\command"};
// Folders open by the class "Folder", whose open is a DDE conversation with
// Explorer: with the conversation there, the shell runs the command and
// then fails for want of Explorer's answer, so it is set aside while the
// command is replaced, as a copy beside it.
constexpr const wchar_t* kFolders = L"Folder\\shell\\open\\command";
constexpr const wchar_t* kFolderOpen = L"Folder\\shell\\open";
constexpr const wchar_t* kConversation = L"ddeexec";
constexpr const wchar_t* kConversationBefore = L"KVX tests: ddeexec before";
// Kept in the command's key: the command before the first replacement (a
// value of no type when there was none), or, when the replacement made the
// key, the first key it made, which is removed again with what lies below.
constexpr const wchar_t* kCommandBefore = L"KVX tests: the command before";
constexpr const wchar_t* kCreatedFrom = L"KVX tests: created from";
constexpr const wchar_t* kTurn = L"KVX tests: the shell's commands";
constexpr DWORD kTurnWaitMs = 10 * 60 * 1000;

struct RegData {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

RegData text_data(const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return RegData{REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

std::wstring data_text(const RegData& data) {
  std::wstring text(data.bytes.size() / sizeof(wchar_t), L'\0');
  std::copy(data.bytes.begin(), data.bytes.begin() + text.size() * sizeof(wchar_t),
            reinterpret_cast<BYTE*>(text.data()));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::optional<RegData> query(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  RegData data{type, std::vector<BYTE>(size)};
  if (RegQueryValueExW(key, name, nullptr, &type, data.bytes.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.bytes.resize(size);
  return data;
}

bool set(HKEY key, const wchar_t* name, const RegData& data) {
  return RegSetValueExW(key, name, 0, data.type, data.bytes.data(),
                        static_cast<DWORD>(data.bytes.size())) == ERROR_SUCCESS;
}

bool exists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The first key on the way to `path` that is missing; empty when `path` is
// there.
std::wstring first_missing(const std::wstring& path) {
  for (size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
    const std::wstring part = path.substr(0, end);
    if (!exists(part)) return part;
    if (end == std::wstring::npos) return {};
  }
}

void replace(const wchar_t* path, const std::optional<std::wstring>& command) {
  const std::wstring created = first_missing(path);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot open a command of the shell");
  bool ok = true;
  // The first replacement keeps what was there.
  if (!query(key, kCommandBefore) && !query(key, kCreatedFrom))
    ok = created.empty() ? set(key, kCommandBefore, query(key, nullptr).value_or(RegData{}))
                         : set(key, kCreatedFrom, text_data(created));
  if (ok && command) ok = set(key, nullptr, text_data(*command));
  if (ok && !command) {
    const LSTATUS removed = RegDeleteValueW(key, nullptr);
    ok = removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
  }
  RegCloseKey(key);
  if (!ok) throw std::runtime_error("cannot replace a command of the shell");
}

void put_back(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return;
  if (const std::optional<RegData> created = query(key, kCreatedFrom)) {
    RegCloseKey(key);
    // Only a key on the way to the command is ever removed.
    const std::wstring first = data_text(*created);
    const std::wstring whole = path;
    if (!first.empty() && whole.starts_with(first) &&
        (first.size() == whole.size() || whole[first.size()] == L'\\'))
      RegDeleteTreeW(HKEY_CLASSES_ROOT, first.c_str());
    return;
  }
  if (const std::optional<RegData> before = query(key, kCommandBefore)) {
    if (before->type == REG_NONE)
      RegDeleteValueW(key, nullptr);
    else
      set(key, nullptr, *before);
    RegDeleteValueW(key, kCommandBefore);
  }
  RegCloseKey(key);
}

void set_conversation_aside() {
  HKEY open = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kFolderOpen, 0, KEY_ALL_ACCESS, &open) != ERROR_SUCCESS)
    return;
  HKEY kept = nullptr, conversation = nullptr;
  bool ok = true;
  if (RegOpenKeyExW(open, kConversation, 0, KEY_READ, &conversation) == ERROR_SUCCESS) {
    RegCloseKey(conversation);
    // A copy that a test which stopped left is the one before.
    if (RegOpenKeyExW(open, kConversationBefore, 0, KEY_READ, &kept) != ERROR_SUCCESS) {
      ok = RegCreateKeyExW(open, kConversationBefore, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &kept,
                           nullptr) == ERROR_SUCCESS &&
           RegCopyTreeW(open, kConversation, kept) == ERROR_SUCCESS;
    }
    if (kept) RegCloseKey(kept);
    ok = ok && RegDeleteTreeW(open, kConversation) == ERROR_SUCCESS;
  }
  RegCloseKey(open);
  if (!ok) throw std::runtime_error("cannot set the shell's conversation about folders aside");
}

void put_back_conversation() {
  HKEY open = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kFolderOpen, 0, KEY_ALL_ACCESS, &open) != ERROR_SUCCESS)
    return;
  HKEY kept = nullptr, conversation = nullptr;
  if (RegOpenKeyExW(open, kConversationBefore, 0, KEY_READ, &kept) == ERROR_SUCCESS) {
    if (RegCreateKeyExW(open, kConversation, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &conversation,
                        nullptr) == ERROR_SUCCESS) {
      const bool copied = RegCopyTreeW(kept, nullptr, conversation) == ERROR_SUCCESS;
      RegCloseKey(conversation);
      RegCloseKey(kept);
      if (copied) RegDeleteTreeW(open, kConversationBefore);
    } else {
      RegCloseKey(kept);
    }
  }
  RegCloseKey(open);
}

void put_back_all() {
  for (const wchar_t* path : kWebLinks) put_back(path);
  put_back(kFolders);
  put_back_conversation();
}

// The turn is taken when the wait gives the mutex, also when its last owner
// ended without giving it back (a test that stopped).
bool take_turn(HANDLE turn, DWORD wait_ms) {
  const DWORD got = WaitForSingleObject(turn, wait_ms);
  return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

}  // namespace

ShellCommands::ShellCommands() {
  HANDLE turn = CreateMutexW(nullptr, FALSE, kTurn);
  if (!turn) throw std::runtime_error("cannot make the turn of the shell's commands");
  if (!take_turn(turn, kTurnWaitMs)) {
    CloseHandle(turn);
    throw std::runtime_error("another test kept the shell's commands for too long");
  }
  turn_ = turn;
  put_back_all();
}

ShellCommands::~ShellCommands() {
  put_back_all();
  ReleaseMutex(static_cast<HANDLE>(turn_));
  CloseHandle(static_cast<HANDLE>(turn_));
}

void ShellCommands::set_web_links(const std::optional<std::wstring>& command) {
  for (const wchar_t* path : kWebLinks) replace(path, command);
}

void ShellCommands::set_folders(const std::wstring& command) {
  set_conversation_aside();
  replace(kFolders, command);
}

void put_back_left_shell_commands() {
  HANDLE turn = CreateMutexW(nullptr, FALSE, kTurn);
  if (!turn) return;
  if (take_turn(turn, 0)) {
    put_back_all();
    ReleaseMutex(turn);
  }
  CloseHandle(turn);
}

}  // namespace kvx::testing
