#include <string>
#include <vector>

#include "launcher/src/start/startup.hpp"
#include "sys/src/program_start.hpp"
#include "sys/src/termination.hpp"

int main(int argc, char** argv) {
  // First, before any thread starts: Ctrl+C and SIGTERM close the window
  // and the helper the way their own close does.
  kvx::sys::watch_termination_signals();
  // The arguments as UTF-8, whatever code page the system gave them in.
  std::vector<std::string> args = kvx::sys::program_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return kvx::end_process(kvx::launcher_main(static_cast<int>(args.size()), pointers.data()));
}
