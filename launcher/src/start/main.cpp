#include "launcher/src/start/startup.hpp"
#include "sys/src/termination.hpp"

int main(int argc, char** argv) {
  // First, before any thread starts: Ctrl+C and SIGTERM close the window
  // and the helper the way their own close does.
  kvx::sys::watch_termination_signals();
  return kvx::end_process(kvx::launcher_main(argc, argv));
}
