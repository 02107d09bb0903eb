// Starting programs: detached, through the shell (installers and
// uninstallers, waited for), or by handing a file, folder or link to the
// desktop's default handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/error.hpp"
#include "sys/src/spawn.hpp"

namespace kvx {

// Starts a program and does not wait for it. "cannot start {}" (the program)
// with the system's error as cause.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Starts an installer or uninstaller the way the shell does: a program name
// without a folder is looked for on PATH (msiexec.exe), the file gets its
// execute permission, and the argument text is split the way Windows
// programs split theirs (never by a shell). The handle is waited for with
// no time limit. "cannot start {}" (the program) with the system's error as
// cause. (No elevation prompt exists here, so the start is never
// Cancelled.)
Result<sys::ChildProcess> start_via_shell(const std::filesystem::path& program,
                                          std::string_view arguments);

struct TreeWaitTimes {
  std::chrono::milliseconds poll{250};
  // How long helper programs may outlive an uninstaller whose entry is gone.
  std::chrono::milliseconds helpers_after_entry_gone{5000};
};

// Runs an uninstaller and waits for it and for the programs it started, or
// for `times.helpers_after_entry_gone` after its Installed-apps entry has
// gone (`entry_gone`). Cancelled when the flag is set; nothing is ever
// killed. The uninstaller's exit code.
Result<uint32_t> run_and_wait_for_tree(const std::filesystem::path& program,
                                       std::string_view arguments, const std::atomic<bool>& cancel,
                                       const std::function<bool()>& entry_gone,
                                       TreeWaitTimes times = {});

// A command line as program and arguments: a quoted program, else one that
// ends with ".exe" (any letter case, blanks kept), else the text up to the
// first blank.
std::pair<std::string, std::string> split_command(std::string_view command);

// Told why an item could not be opened. Called at once when the handler
// cannot be started, or later from another thread when the handler ends
// with an error within `kHandlerWatch` of its start.
using OpenFailed = std::function<void(std::string why)>;
// How long the handler is watched for an error; one that runs longer has
// taken the item over.
inline constexpr std::chrono::seconds kHandlerWatch{10};

// Hand the item to the desktop's default handler. A failure is logged and
// reported to `failed` when one is given.
void open_folder(const std::filesystem::path& folder, OpenFailed failed = {});
void open_document_file(const std::filesystem::path& file, OpenFailed failed = {});
// Only http and https links are handed over; any other is refused with a
// warning, since links come from the catalog, news and documents.
void open_link(std::string_view url, OpenFailed failed = {});

// Whether "docker --version" runs and ends with exit code 0.
bool docker_available();

}  // namespace kvx
