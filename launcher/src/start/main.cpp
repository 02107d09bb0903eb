#include "launcher/src/start/startup.hpp"

int main(int argc, char** argv) { return kvx::launcher_main(argc, argv); }
