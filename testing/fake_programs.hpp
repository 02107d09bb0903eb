// Fake installers, uninstallers and system programs for tests that run the
// install engine end to end. Each logs how it was started and changes the
// registry as a real installer changes Windows' "Installed apps" entries.
// On Linux each is a small shell script that writes the emulated registry
// through the real kvx-reg tool; on Windows each is a small program of the
// tests (testing/win/fake_program.cpp) with its behaviour appended to its
// bytes, which writes the system's registry itself (`reg_tool` is unused).
//
// They get the test's registry from its environment (testing/test_registry.hpp),
// so they write into the test's own registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

// The parent key of the current user's and the machine's entries.
inline constexpr const char* kFakeUninstallParent =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One "Installed apps" entry as a fake program writes it. Empty values are
// not written.
struct FakeEntry {
  std::string root = "HKCU";  // HKCU or HKLM
  std::string parent = kFakeUninstallParent;
  std::string subkey{};
  std::string display_name{};
  std::string display_version{};
  std::string install_location{};
  std::string display_icon{};
  std::string uninstall_string{};
  std::string quiet_uninstall_string{};

  // "HKCU\<parent>\<subkey>", the entry's reg_key.
  std::string reg_key() const { return root + "\\" + parent + "\\" + subkey; }
  // "<parent>\<subkey>", the key path kvx-reg takes.
  std::string key_path() const { return parent + "\\" + subkey; }
};

// A fake EXE installer. Started without arguments it runs "interactive";
// with exactly its silent arguments it runs "silent"; with anything else it
// refuses (exit code 2), as installers do with switches they do not know.
// It appends one line to `log` per run: the mode and each argument in
// brackets ("silent [/S]"). Then it waits `delay`, creates each of
// `programs` (paths inside the entry's install location) as a small
// program, writes its entry and ends with `exit_code`. Each of those
// programs, when run, notes its run in the file `opened` (when given).
// With `uninstaller` (a path inside the install location, too) it also
// writes the app's own uninstaller there, as real installers do; the
// entry's UninstallString is what the test makes it. Run, the uninstaller
// removes the install location with everything in it, then the entry.
struct FakeInstaller {
  std::string silent_args{};
  std::optional<FakeEntry> entry{};  // none: writes no entry
  std::vector<std::string> programs{};
  std::string uninstaller{};
  int exit_code = 0;
  std::chrono::milliseconds delay{0};
  std::filesystem::path log{};
  std::filesystem::path opened{};
};
std::string fake_installer_script(const FakeInstaller& installer,
                                  const std::filesystem::path& reg_tool);

// A fake uninstaller. It appends "uninstall" and its arguments in brackets
// to `log`, waits `delay`, removes the entry at `root`\`key_path` (unless
// `keep_entry`) and ends with `exit_code`. With `helper` the removal is
// left to a helper program that outlives the uninstaller by `helper_delay`,
// the way uninstallers copy themselves to the temporary folder and run on
// from there. The id by which the helper is known goes to `helper_pid` when
// given: its process group on Linux (which it keeps from the uninstaller),
// its own process id on Windows, followed there by its creation time.
struct FakeUninstaller {
  std::string root = "HKCU";
  std::string key_path{};
  int exit_code = 0;
  std::chrono::milliseconds delay{0};
  bool keep_entry = false;
  bool helper = false;
  std::chrono::milliseconds helper_delay{0};
  std::filesystem::path log{};
  std::filesystem::path helper_pid{};
};
std::string fake_uninstaller_script(const FakeUninstaller& uninstaller,
                                    const std::filesystem::path& reg_tool);

// A fake Windows Installer package: the product's entry, which the fake
// msiexec.exe writes when it installs the package.
std::string fake_msi_package(const FakeEntry& entry);

// A fake msiexec.exe. Each run appends "msiexec" and its arguments in
// brackets to `log`. "/i <package>" writes the package's entry; "/X{code}"
// removes the entry of the product code from both roots; then it ends with
// `exit_code`.
struct FakeMsiexec {
  int exit_code = 0;
  std::filesystem::path log{};
};
std::string fake_msiexec_script(const FakeMsiexec& msiexec, const std::filesystem::path& reg_tool);

// A fake command-line program (docker, say) that answers by its first
// argument: for an argument in `answers` it writes that answer's output to
// standard output and ends with its code; for any other argument, or none,
// it writes nothing and ends with `other_exit_code`.
struct ArgumentAnswer {
  std::string output{};
  int exit_code = 0;
};
std::string fake_answering_program(const std::map<std::string, ArgumentAnswer>& answers,
                                   int other_exit_code);

// Writes a program file (mode 0755), creating its folder.
void write_program(const std::filesystem::path& path, const std::string& text);
// Whether a file has a program's permissions: mode 0755 on Linux; Windows
// has no execute permission (what a file is, is its name's extension).
bool has_program_mode(const std::filesystem::path& path);

// Ends a process at once (SIGKILL, TerminateProcess); false when it cannot.
bool kill_process(uint32_t pid);

// A folder of programs put first on PATH for the life of the object, for
// programs that are looked up by name (msiexec.exe, docker, xdg-open).
class FakeBin {
 public:
  explicit FakeBin(std::filesystem::path folder);
  const std::filesystem::path& folder() const { return folder_; }
  // Writes <folder>/<name> as a program (on Windows, which knows a program
  // by its extension, <name>.exe when the name has none).
  std::filesystem::path add(const std::string& name, const std::string& text) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ScopedEnv> path_;
};

// A text as one argument of a POSIX shell command: single-quoted.
std::string shell_quote(const std::string& text);

// The lines of a log file.
std::vector<std::string> log_lines(const std::filesystem::path& log);

}  // namespace kvx::testing
