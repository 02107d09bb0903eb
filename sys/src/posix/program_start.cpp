/*
 * Copies the arguments unchanged, ends the process without running destructors or atexit handlers,
 * and does nothing to attach a console.
 */
#include "sys/src/program_start.hpp"

#include <cstdlib>

namespace kvx::sys {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void attach_parent_console() {}

void exit_now(int code) {
  std::_Exit(code);
}

std::string_view os_name() {
  return "linux";
}

}  // namespace kvx::sys
