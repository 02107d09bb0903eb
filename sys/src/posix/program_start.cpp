#include "sys/src/program_start.hpp"

namespace kvx::sys {

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void attach_parent_console() {}

std::string_view os_name() {
  return "linux";
}

}  // namespace kvx::sys
