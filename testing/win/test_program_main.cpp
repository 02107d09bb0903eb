// kvx-test-program.exe: the Windows build's stand-in for the shell scripts
// of the tests that start, find and end programs. A test copies it and
// appends its steps to the copy (testing/win/test_program_os.cpp), after a
// marker line, one "<key> <value>" per line:
//
//   record <file>          "<program> <arguments>" appended to <file>.tmp,
//                          which is then renamed to <file>
//   only-with <n>, n x arg <text>, other-exit <code>
//                          other arguments end it with <code>
//   helper-id-file <file>, helper-sleep-ms <ms>[, helper-done <file>,
//   helper-then-ms <ms>]   starts a copy of itself that outlives it and
//                          writes that one's id to <file>
//   hold-lock <file>       the lock files' lock (LockFileEx over the whole
//                          file), held while it runs
//   ready <file>           created once the steps above are done
//   sleep-from-argument, sleep-ms <ms>, exit <code>
//
// Files are UTF-8 paths. The helper stages are the program started again
// with "--kvx-test-helper <stage>".
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                     static_cast<int>(text.size()), out.data(),
                                                     static_cast<int>(out.size()))));
  return out;
}

std::string utf8(const std::wstring& text) {
  std::string out(text.size() * 3, '\0');
  out.resize(static_cast<size_t>(
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          static_cast<int>(out.size()), nullptr, nullptr)));
  return out;
}

std::wstring own_path() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

struct Steps {
  std::multimap<std::string, std::string> values;
  std::vector<std::string> only_with;
  bool has_only_with = false;
  std::string get(const std::string& key, const std::string& otherwise = "") const {
    auto it = values.find(key);
    return it == values.end() ? otherwise : it->second;
  }
  long number(const std::string& key, long otherwise = 0) const {
    const std::string text = get(key);
    return text.empty() ? otherwise : std::stol(text);
  }
};

// The steps after the last marker in the program's own file.
Steps read_steps() {
  std::ifstream in(std::filesystem::path(own_path()), std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::string marker = "\n--kvx-test-program-steps--\n";
  Steps steps;
  const size_t at = text.rfind(marker);
  if (at == std::string::npos) return steps;
  std::istringstream lines(text.substr(at + marker.size()));
  for (std::string line; std::getline(lines, line) && line != "end";) {
    const size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "arg") {
      steps.only_with.push_back(value);
    } else {
      if (key == "only-with") steps.has_only_with = true;
      steps.values.emplace(key, value);
    }
  }
  return steps;
}

void write_file(const std::string& path, const std::string& text, bool append) {
  std::ofstream(std::filesystem::path(wide(path)),
                std::ios::binary | (append ? std::ios::app : std::ios::trunc))
      << text;
}

// Starts this program again for a helper stage; its id, 0 when it failed.
DWORD start_stage(const char* stage) {
  const std::wstring self = own_path();
  std::wstring line = L"\"" + self + L"\" --kvx-test-helper " + wide(stage);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Without a console, as the helpers of installers (programs of the
  // window kind) run: a console of its own would add the system's console
  // host as another program.
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi))
    return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int helper_stage(const Steps& steps, const std::string& stage) {
  if (stage == "1") {
    Sleep(static_cast<DWORD>(steps.number("helper-sleep-ms")));
    if (steps.get("helper-done").empty()) return 0;
    // A program of the helper's own, waited for, as the helper's shell
    // waits for its command.
    const std::wstring self = own_path();
    std::wstring line = L"\"" + self + L"\" --kvx-test-helper 2";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                        nullptr, nullptr, &si, &pi))
      return 90;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return 0;
  }
  Sleep(static_cast<DWORD>(steps.number("helper-then-ms")));
  write_file(steps.get("helper-done"), "", false);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(wargv[i]));
  LocalFree(wargv);
  const Steps steps = read_steps();
  if (args.size() == 3 && args[1] == "--kvx-test-helper") return helper_stage(steps, args[2]);

  if (const std::string record = steps.get("record"); !record.empty()) {
    std::string text = args.empty() ? std::string() : args[0];
    for (size_t i = 1; i < args.size(); ++i) text += " " + args[i];
    write_file(record + ".tmp", text + "\n", true);
    MoveFileExW(wide(record + ".tmp").c_str(), wide(record).c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  if (steps.has_only_with && std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1),
                                                      args.end()) != steps.only_with)
    return static_cast<int>(steps.number("other-exit", 1));
  if (const std::string id_file = steps.get("helper-id-file"); !id_file.empty()) {
    const DWORD helper = start_stage("1");
    if (helper == 0) return 91;
    write_file(id_file, std::to_string(helper) + "\n", false);
  }
  if (const std::string lock = steps.get("hold-lock"); !lock.empty()) {
    HANDLE file = CreateFileW(wide(lock).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &at))
      return 92;
    // Held until the program ends.
  }
  if (const std::string ready = steps.get("ready"); !ready.empty()) write_file(ready, "", false);
  long sleep_ms = steps.number("sleep-ms");
  if (steps.values.count("sleep-from-argument") > 0 && args.size() >= 2)
    sleep_ms = static_cast<long>(std::stod(args[1]) * 1000);
  if (sleep_ms > 0) Sleep(static_cast<DWORD>(sleep_ms));
  return static_cast<int>(steps.number("exit"));
}
