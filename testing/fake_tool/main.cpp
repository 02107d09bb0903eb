// The fake tool as a program of its own (the Linux build's; on Windows it is
// one of the roles of testing/win/fake_program.cpp).
#include "sys/src/program_start.hpp"
#include "testing/fake_tool/fake_tool_process.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args = kvx::sys::program_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return kvx::testing::fake_tool::run_tool(args, std::nullopt);
}
