// The one small program that stands in for other programs in the tests on
// Windows. A test copies it and describes the role on the copy: a
// description appended to its bytes (a PE file ignores what follows its
// last section, so the bytes a test publishes carry what the program does
// through download and SHA-256), whose first line is the kind, or a
// description file beside it (testing/fake_tool/description.hpp):
//
//   kind installer | uninstaller | msiexec
//                 fake installers, uninstallers and msiexec.exe
//                 (testing/fake_programs.hpp): they log the same lines as
//                 the Linux build's shell scripts and write the "Installed
//                 apps" entries into the registry of the test that started
//                 them (KVX_TEST_REGISTRY_KEY, see testing/test_registry.hpp)
//   kind steps    a program described by its steps (testing/test_program.hpp,
//                 fake_program_steps.cpp)
//   kind tool, or nothing appended
//                 a fake command-line tool (testing/fake_tool.hpp,
//                 testing/fake_tool/fake_tool.cpp)
//
// The installer's keys: silent, log, delay (ms), exit, program (a file to
// create, repeated), uninstaller (the app's own uninstaller to write, which
// removes the value:InstallLocation folder and the entry), opened (a file
// its programs note their runs in), root, key, value:<Name>. The
// uninstaller's: log, delay, exit, root, key, keep, folder (removed with
// everything in it before the entry), helper, helper_delay (ms), helper_id.
// msiexec's: log, exit.
#include "testing/win/fake_program.hpp"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/src/append_file.hpp"
#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "sys/src/program_start.hpp"
#include "sys/src/spawn.hpp"
#include "testing/fake_tool/description.hpp"
#include "testing/fake_tool/fake_tool_process.hpp"
#include "testing/win/registry_roots.hpp"

namespace kvx::testing::fake_program {

std::string Description::get(std::string_view key, const std::string& otherwise) const {
  for (const auto& [k, v] : lines)
    if (k == key) return v;
  return otherwise;
}

std::vector<std::string> Description::all(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : lines)
    if (k == key) values.push_back(v);
  return values;
}

long Description::number(std::string_view key, long otherwise) const {
  const std::string text = get(key);
  return text.empty() ? otherwise : std::stol(text);
}

bool Description::has(std::string_view key) const {
  for (const auto& line : lines)
    if (line.first == key) return true;
  return false;
}

void append_to(const std::string& file, std::string_view text) {
  if (file.empty()) return;
  if (auto out = AppendFile::open(path_from_utf8(file))) out->write(text);
}

bool write_whole(const std::string& file, std::string_view bytes) {
  return write_file_atomic(path_from_utf8(file), bytes).has_value();
}

uint32_t start_again(std::string_view stage, bool share_output, void** process_handle) {
  const std::filesystem::path self = fake_tool::own_program();
  std::vector<std::string> args{path_to_utf8(self)};
  if (!stage.empty()) args.insert(args.end(), {std::string(kHelperArgument), std::string(stage)});
  std::wstring line = win::wide(sys::join_arguments(args));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  if (share_output) {
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
      if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  // Without a console, as the helpers of installers (programs of the
  // window kind) run: a console of its own would add the system's console
  // host as another program.
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, share_output ? TRUE : FALSE,
                      DETACHED_PROCESS, nullptr, nullptr, &start, &process))
    return 0;
  CloseHandle(process.hThread);
  if (process_handle)
    *process_handle = process.hProcess;
  else
    CloseHandle(process.hProcess);
  return process.dwProcessId;
}

void sleep_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t start_helper(const std::string& id_file) {
  void* process = nullptr;
  const uint32_t helper = start_again("1", false, &process);
  if (helper == 0) return 0;
  FILETIME created{}, ended, kernel, user;
  const bool timed = GetProcessTimes(process, &created, &ended, &kernel, &user);
  CloseHandle(process);
  if (!timed) return 0;
  const uint64_t ticks = (uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  if (!id_file.empty() &&
      !write_whole(id_file, std::to_string(helper) + " " + std::to_string(ticks) + "\n"))
    return 0;
  return helper;
}

namespace {

constexpr const wchar_t* kUninstallParent =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The test's own registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE become
// the keys the test made for itself, as in the test's own process.
bool use_test_registry() {
  const wchar_t* base = _wgetenv(kTestRegistryVariable);
  return !base || !*base || map_registry_roots(base);
}

HKEY root_key(const std::string& root) {
  return root == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool set_text(const std::string& root, const std::string& key, const std::string& name,
              const std::string& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(root_key(root), win::wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &h, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring data = win::wide(value);
  const LSTATUS rc = RegSetValueExW(h, win::wide(name).c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(data.c_str()),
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

// The mode word and each argument in brackets, as a line: "silent [/S]".
std::string log_text(const std::string& word, const std::vector<std::string>& args) {
  std::string line = word;
  for (const auto& a : args) line += " [" + a + "]";
  return line + "\n";
}

int installer(const Description& d, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  const std::string silent = d.get("silent");
  std::string mode;
  if (args.empty()) {
    mode = "interactive";
  } else if (!silent.empty() && joined == silent) {
    mode = "silent";
  } else {
    append_to(d.get("log"), log_text("refused", args));
    return 2;
  }
  append_to(d.get("log"), log_text(mode, args));
  sleep_ms(d.number("delay"));
  const std::string key = d.get("key");
  if (!key.empty()) {
    // Each program of the app: this program again, which ends at once when
    // run, after noting that it was when the test asks.
    std::string steps = fake_tool::line("kind", "steps");
    if (const std::string opened = d.get("opened"); !opened.empty())
      steps += fake_tool::line("record", opened);
    const std::string bytes = fake_tool::with_description(std::string(d.program), steps);
    for (const std::string& program : d.all("program"))
      if (!write_whole(program, bytes)) return 3;
    if (const std::string uninstaller = d.get("uninstaller"); !uninstaller.empty()) {
      const std::string role =
          fake_tool::line("kind", "uninstaller") + fake_tool::line("root", d.get("root")) +
          fake_tool::line("key", key) + fake_tool::line("folder", d.get("value:InstallLocation"));
      if (!write_whole(uninstaller, fake_tool::with_description(std::string(d.program), role)))
        return 3;
    }
    for (const auto& [name, value] : d.lines) {
      if (name.rfind("value:", 0) != 0) continue;
      if (!set_text(d.get("root"), key, name.substr(6), value)) return 3;
    }
  }
  return static_cast<int>(d.number("exit"));
}

// The app's folder with everything in it. The app's own uninstaller runs
// from there: Windows keeps a running program's file from being removed but
// lets it be renamed, so this program's file goes to the temporary folder
// first, as uninstallers move themselves out of the way.
bool remove_folder(const std::string& folder) {
  if (folder.empty()) return true;
  const std::filesystem::path dir = path_from_utf8(folder).lexically_normal();
  const std::filesystem::path self = fake_tool::own_program();
  const std::filesystem::path inside = self.lexically_normal().lexically_relative(dir);
  if (!inside.empty() && *inside.begin() != "..") {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return false;
    const std::filesystem::path aside =
        std::filesystem::path(temp) /
        ("kvx-uninstaller-" + std::to_string(GetCurrentProcessId()) + ".exe");
    if (!MoveFileExW(self.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) return false;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return !ec;
}

bool remove_entry(const Description& d) {
  return d.get("keep") == "1" || delete_key(root_key(d.get("root")), win::wide(d.get("key")));
}

// The app's folder, when it names one, then its entry: the entry goes last,
// since its going tells the launcher that the app is gone.
bool remove_app(const Description& d) {
  return remove_folder(d.get("folder")) && remove_entry(d);
}

// The helper that the uninstaller leaves: it removes the app later.
int uninstaller_helper(const Description& d) {
  sleep_ms(d.number("helper_delay"));
  remove_app(d);
  return 0;
}

int uninstaller(const Description& d, const std::vector<std::string>& args) {
  append_to(d.get("log"), log_text("uninstall", args));
  sleep_ms(d.number("delay"));
  if (d.get("helper") == "1") {
    if (start_helper(d.get("helper_id")) == 0) return 3;
  } else if (!remove_app(d)) {
    return 3;
  }
  return static_cast<int>(d.number("exit"));
}

// "/i PACKAGE" writes the package's entry (lines root=, key=, Name=value);
// "/x{code}" removes the product's entry from both roots.
int msiexec(const Description& d, const std::vector<std::string>& args) {
  append_to(d.get("log"), log_text("msiexec", args));
  const std::string first = args.empty() ? std::string() : args[0];
  if ((first == "/i" || first == "/I") && args.size() > 1) {
    const std::string package = read_file(path_from_utf8(args[1])).value_or("");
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
    const std::wstring entry = std::wstring(kUninstallParent) + L"\\" + win::wide(first.substr(2));
    delete_key(HKEY_CURRENT_USER, entry);
    delete_key(HKEY_LOCAL_MACHINE, entry);
  }
  return static_cast<int>(d.number("exit"));
}

}  // namespace
}  // namespace kvx::testing::fake_program

int main(int argc, char** argv) {
  using namespace kvx::testing;
  using namespace kvx::testing::fake_program;
  const std::vector<std::string> args = kvx::sys::program_arguments(argc, argv);
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  const auto bytes = kvx::read_file(fake_tool::own_program());
  if (!bytes) {
    std::fputs("fake program: cannot read its own file\n", stderr);
    return 120;
  }
  const auto appended = fake_tool::appended_description(*bytes);
  if (!appended) return fake_tool::run_tool(rest, std::nullopt);
  const Description d{appended->program, fake_tool::read_lines(appended->description)};
  const std::string kind = d.get("kind");
  if (kind == "tool") return fake_tool::run_tool(rest, std::string(appended->description));
  const bool helper = rest.size() == 2 && rest[0] == kHelperArgument;
  if (kind == "steps") return helper ? run_steps_helper(d, rest[1]) : run_steps(d, args);
  if (!use_test_registry()) {
    std::fputs("fake program: cannot use the test's registry\n", stderr);
    return 121;
  }
  if (kind == "installer") return installer(d, rest);
  if (kind == "uninstaller") return helper ? uninstaller_helper(d) : uninstaller(d, rest);
  if (kind == "msiexec") return msiexec(d, rest);
  std::fprintf(stderr, "fake program: unknown kind '%s'\n", kind.c_str());
  return 122;
}
