// The system's services, standing in for the Service Control Manager.
//
// Which services exist is listed in the file "services.txt" under the
// platform root: one service name a line; blank lines and lines beginning
// with '#' are skipped, and a name listed twice counts once. A missing file
// means that there are no services. Each service keeps its settings where
// Windows keeps them, in the registry key
// HKLM\SYSTEM\CurrentControlSet\Services\<name>: "ImagePath" (the command
// line that starts it), "DisplayName" and "Start" (2 = automatic).
//
// A service runs while a process runs the program of its ImagePath (the
// same file, by full path); its process id is that of the first such
// process. So a test or a demo starts and stops a service by starting and
// ending its program.
//
// On Windows the services are the Service Control Manager's own, each with
// its state and process: there is no file (services_file() is an error), and
// the list of processes is not needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "sys/src/process_list.hpp"

namespace kvx::sys {

// The registry key below HKLM that holds the services' settings.
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct ServiceEntry {
  std::string name{};
  std::string display_name{};  // "DisplayName", else the name
  uint32_t pid = 0;            // 0 while it does not run
  bool running = false;
};

// <platform root>/services.txt
Result<std::filesystem::path> services_file();

// The listed services in the order of the file, their running state taken
// from the given processes. An error when the list or the registry cannot be
// read.
Result<std::vector<ServiceEntry>> list_services(const std::vector<ProcessEntry>& processes);

// The program that a service's command line starts: environment references
// (%NAME%) replaced where the variable is set; then the text between the
// first two double quotes when it begins with one, else the text up to and
// including ".exe" (any letter case) when it holds that, else up to the
// first blank; a leading "\??\" removed. None when that is no absolute path.
std::optional<std::filesystem::path> service_program(std::string_view image_path);

}  // namespace kvx::sys
