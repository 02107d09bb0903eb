#include "launcher/src/start/startup.hpp"

int main(int argc, char** argv) {
  return kvx::end_process(kvx::launcher_main(argc, argv));
}
