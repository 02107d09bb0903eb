// The fake installers, uninstallers and msiexec.exe of the tests on Windows:
// one small program whose behaviour is text appended to its own file (a PE
// file ignores what follows its last section), so the bytes a test publishes
// carry what the program does through download and SHA-256. It logs the
// same lines as the Linux build's shell-script fakes and writes the
// "Installed apps" entries itself, into the registry of the test that
// started it (KVX_TEST_REGISTRY_KEY, see testing/test_registry.hpp).
//
// The appended text: "name=value" lines, then the text's length as ten
// decimal digits and "KVXFAKE1". Names: kind (installer, uninstaller,
// msiexec, answers, program), silent, log, delay (ms), exit, program (a file
// to create, repeated), opened (a file the programs note their runs in),
// root, key, value:<Name>, keep, helper, helper_delay (ms), helper_id.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kMarker = "KVXFAKE1";
constexpr size_t kLengthDigits = 10;
constexpr const wchar_t* kUninstallParent =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool read_whole(const std::wstring& path, std::string& out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD done = 0;
  const bool ok =
      ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &done, nullptr) && done == out.size();
  CloseHandle(h);
  return ok;
}

bool write_whole(const std::wstring& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                  done == bytes.size();
  CloseHandle(h);
  return ok;
}

// Appends one line to a file that other runs append to as well.
void append_line(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x7FFFFFFFu;
  LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
  const std::string text = line + "\n";
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

// Creates the folders above `path`.
void make_parents(const std::wstring& path) {
  for (size_t pos = path.find_first_of(L"\\/", 3); pos != std::wstring::npos;
       pos = path.find_first_of(L"\\/", pos + 1))
    CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
}

// The behaviour: the appended text's lines, and the program's own bytes
// without them.
struct Behaviour {
  std::string program_bytes;
  std::multimap<std::string, std::string> fields;

  std::string get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  }
  int number(const std::string& name) const { return std::atoi(get(name).c_str()); }
};

bool read_behaviour(Behaviour& b) {
  std::string bytes;
  if (!read_whole(own_path(), bytes)) return false;
  if (bytes.size() < kMarker.size() + kLengthDigits ||
      std::string_view(bytes).substr(bytes.size() - kMarker.size()) != kMarker)
    return false;
  const size_t length_at = bytes.size() - kMarker.size() - kLengthDigits;
  const size_t length = std::strtoull(bytes.substr(length_at, kLengthDigits).c_str(), nullptr, 10);
  if (length > length_at) return false;
  const std::string text = bytes.substr(length_at - length, length);
  b.program_bytes = bytes.substr(0, length_at - length);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) b.fields.emplace(line.substr(0, eq), line.substr(eq + 1));
    start = end + 1;
  }
  return true;
}

// The test's own registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE become
// the keys the test made for itself, as in the test's own process.
bool use_test_registry() {
  const wchar_t* base = _wgetenv(L"KVX_TEST_REGISTRY_KEY");
  if (!base || !*base) return true;
  // Both keys are opened before either root is changed: the second would
  // otherwise be looked for under the first.
  HKEY user = nullptr, machine = nullptr;
  const std::wstring prefix = std::wstring(base) + L"\\";
  bool ok = RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKCU").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr) == ERROR_SUCCESS &&
            RegCreateKeyExW(HKEY_CURRENT_USER, (prefix + L"HKLM").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &machine, nullptr) == ERROR_SUCCESS;
  ok = ok && RegOverridePredefKey(HKEY_CURRENT_USER, user) == ERROR_SUCCESS &&
       RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine) == ERROR_SUCCESS;
  if (user) RegCloseKey(user);
  if (machine) RegCloseKey(machine);
  return ok;
}

HKEY root_key(const std::string& root) {
  return root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool set_text(const std::string& root, const std::string& key, const std::string& name,
              const std::string& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(root_key(root), wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring data = wide(value);
  const LSTATUS rc =
      RegSetValueExW(h, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

// Removes a key with everything below it; false when there is none.
bool delete_key(HKEY root, const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  // With a subkey named, the key itself goes too.
  return RegDeleteTreeW(root, key.c_str()) == ERROR_SUCCESS;
}

// The mode word and each argument in brackets: "silent [/S]".
std::string log_text(const std::string& word, const std::vector<std::string>& args) {
  std::string line = word;
  for (const auto& a : args) line += " [" + a + "]";
  return line;
}

int installer(const Behaviour& b, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  const std::string silent = b.get("silent");
  std::string mode;
  if (args.empty()) {
    mode = "interactive";
  } else if (!silent.empty() && joined == silent) {
    mode = "silent";
  } else {
    append_line(b.get("log"), log_text("refused", args));
    return 2;
  }
  append_line(b.get("log"), log_text(mode, args));
  Sleep(static_cast<DWORD>(b.number("delay")));
  const std::string key = b.get("key");
  if (!key.empty()) {
    // Each program of the app: this program again, ending at once when run
    // (after noting that it was, when asked to).
    const std::string opened = b.get("opened");
    const std::string program =
        "kind=program\n" + (opened.empty() ? "" : "opened=" + opened + "\n");
    char length[kLengthDigits + 1];
    std::snprintf(length, sizeof length, "%010zu", program.size());
    const std::string bytes = b.program_bytes + program + length + std::string(kMarker);
    auto [first, last] = b.fields.equal_range("program");
    for (auto it = first; it != last; ++it) {
      const std::wstring path = wide(it->second);
      make_parents(path);
      if (!write_whole(path, bytes)) return 3;
    }
    for (const auto& [name, value] : b.fields) {
      if (name.rfind("value:", 0) != 0) continue;
      if (!set_text(b.get("root"), key, name.substr(6), value)) return 3;
    }
  }
  return b.number("exit");
}

// Starts this program again as the uninstaller's helper; gives its id.
DWORD start_helper() {
  std::wstring line = L"\"" + own_path() + L"\" --helper";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int uninstaller(const Behaviour& b, const std::vector<std::string>& args) {
  const bool keep = b.get("keep") == "1";
  const auto remove = [&] {
    return keep || delete_key(root_key(b.get("root")), wide(b.get("key")));
  };
  if (args.size() == 1 && args[0] == "--helper" && b.get("helper") == "1") {
    Sleep(static_cast<DWORD>(b.number("helper_delay")));
    remove();
    return 0;
  }
  append_line(b.get("log"), log_text("uninstall", args));
  Sleep(static_cast<DWORD>(b.number("delay")));
  if (b.get("helper") == "1") {
    const DWORD helper = start_helper();
    if (helper == 0) return 3;
    const std::string id_file = b.get("helper_id");
    if (!id_file.empty() && !write_whole(wide(id_file), std::to_string(helper) + "\n")) return 3;
  } else if (!remove()) {
    return 3;
  }
  return b.number("exit");
}

// "/i PACKAGE" writes the package's entry (lines root=, key=, Name=value);
// "/x{code}" removes the product's entry from both roots.
int msiexec(const Behaviour& b, const std::vector<std::string>& args) {
  append_line(b.get("log"), log_text("msiexec", args));
  const std::string first = args.empty() ? std::string() : args[0];
  if ((first == "/i" || first == "/I") && args.size() > 1) {
    std::string package;
    read_whole(wide(args[1]), package);
    std::string root, key;
    for (size_t start = 0; start < package.size();) {
      size_t end = package.find('\n', start);
      if (end == std::string::npos) end = package.size();
      const std::string line = package.substr(start, end - start);
      start = end + 1;
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (name == "root") {
        root = value;
      } else if (name == "key") {
        key = value;
      } else if (!set_text(root, key, name, value)) {
        return 3;
      }
    }
  } else if (first.size() >= 2 &&
             (first.compare(0, 2, "/x") == 0 || first.compare(0, 2, "/X") == 0)) {
    const std::wstring entry = std::wstring(kUninstallParent) + L"\\" + wide(first.substr(2));
    delete_key(HKEY_CURRENT_USER, entry);
    delete_key(HKEY_LOCAL_MACHINE, entry);
  }
  return b.number("exit");
}

// An answer by the first argument ("answer:<argument>=<code> <output as
// hexadecimal>"), else nothing and the code of "exit".
int answers(const Behaviour& b, const std::vector<std::string>& args) {
  auto it = b.fields.find("answer:" + (args.empty() ? std::string() : args[0]));
  if (args.empty() || it == b.fields.end()) return b.number("exit");
  const std::string& answer = it->second;
  const size_t blank = answer.find(' ');
  std::string output;
  for (size_t i = blank + 1; blank != std::string::npos && i + 1 < answer.size(); i += 2)
    output += static_cast<char>(std::strtoul(answer.substr(i, 2).c_str(), nullptr, 16));
  DWORD done = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && !output.empty())
    WriteFile(out, output.data(), static_cast<DWORD>(output.size()), &done, nullptr);
  return std::atoi(answer.c_str());
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(wargv[i]));
  LocalFree(wargv);

  Behaviour b;
  if (!read_behaviour(b)) {
    std::fputs("fake program: no behaviour appended to this file\n", stderr);
    return 120;
  }
  if (!use_test_registry()) {
    std::fputs("fake program: cannot use the test's registry\n", stderr);
    return 121;
  }
  const std::string kind = b.get("kind");
  if (kind == "installer") return installer(b, args);
  if (kind == "uninstaller") return uninstaller(b, args);
  if (kind == "msiexec") return msiexec(b, args);
  if (kind == "answers") return answers(b, args);
  if (kind == "program") {
    append_line(b.get("opened"), "opened");
    return 0;
  }
  std::fprintf(stderr, "fake program: unknown kind '%s'\n", kind.c_str());
  return 122;
}
