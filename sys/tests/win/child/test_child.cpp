// A small program for the tests of starting programs on Windows: what the
// Linux tests do with shell scripts. It reads its arguments the way every
// Windows program does (sys::program_arguments) and, without any, writes its
// current folder to "launched.txt" there.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sys/src/later_removal.hpp"
#include "sys/src/program_start.hpp"
#include "sys/src/termination.hpp"
#include "sys/src/win/wide.hpp"

namespace {

namespace fs = std::filesystem;

void write(HANDLE h, const std::string& text) {
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

fs::path u8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = kvx::sys::program_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);

  if (args.empty()) {
    write_file("launched.txt", fs::current_path().string());
    return 0;
  }
  const std::string& mode = args[0];
  if (mode == "args") {
    for (size_t i = 1; i < args.size(); ++i) write(out, args[i] + "\n");
    return 0;
  }
  if (mode == "write-args" && args.size() >= 2) {
    std::string text;
    for (size_t i = 2; i < args.size(); ++i) text += args[i] + "\n";
    write_file(u8(args[1]) += ".tmp", text);
    MoveFileExW((u8(args[1]) += ".tmp").c_str(), u8(args[1]).c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
  }
  if (mode == "exit" && args.size() == 2) return static_cast<int>(std::stoul(args[1], nullptr, 0));
  if (mode == "sleep" && args.size() == 2) {
    Sleep(static_cast<DWORD>(std::stoul(args[1])));
    return 0;
  }
  if (mode == "streams" && args.size() == 2) {
    // The current folder and a tail to keep on standard output, a word on
    // standard error, both longer than a pipe holds.
    const size_t n = std::stoul(args[1]);
    write(out, std::string(n, 'o') + fs::current_path().string() + "\n");
    write(err, std::string(n, 'e') + "oops\n");
    return 3;
  }
  if (mode == "tree" && args.size() == 2) {
    // A child that holds the output open, then a hang.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 300000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
      return 90;
    write_file(u8(args[1]),
               std::to_string(GetCurrentProcessId()) + " " + std::to_string(pi.dwProcessId));
    write(out, "started\n");
    Sleep(300000);
    return 0;
  }
  if (mode == "remove-later" && args.size() == 4) {
    // Asks for its own folder's removal, then goes on running a while.
    std::optional<fs::path> parent;
    if (args[2] != "-") parent = u8(args[2]);
    auto scheduled =
        kvx::sys::remove_folder_later(u8(args[1]), parent, std::chrono::milliseconds(0));
    write(out, scheduled ? "scheduled\n" : scheduled.error().chain_text() + "\n");
    Sleep(static_cast<DWORD>(std::stoul(args[3])));
    return scheduled ? 0 : 1;
  }
  if (mode == "ctrl-c" && args.size() == 2) {
    // Takes the console's Ctrl+C, sent to itself, through the handler.
    kvx::sys::watch_termination_signals();
    HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    kvx::sys::TerminationHandler handler([&] {
      write_file(u8(args[1]), "handled");
      SetEvent(seen);
    });
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 91;
    return WaitForSingleObject(seen, 10000) == WAIT_OBJECT_0 ? 0 : 92;
  }
  write(err, "unknown mode\n");
  return 99;
}
