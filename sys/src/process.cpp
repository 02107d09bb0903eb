/*
 * Finds the running program's path through Linux's /proc.
 */
#include "sys/src/process.hpp"

#include <system_error>

namespace kvx::sys {

std::filesystem::path current_exe_path() {
  std::error_code ec;
  // Passing ec makes a failed read return empty below, not throw.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

}  // namespace kvx::sys
