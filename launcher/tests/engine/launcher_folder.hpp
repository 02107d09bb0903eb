// The launcher's data folder as the tests of its own install and removal
// fill it.
#pragma once

#include <filesystem>

#include "testing/temp_dir.hpp"

namespace kvx::engine_testing {

// Everything a launcher folder holds after some use, each file holding its
// own name.
inline void fill_launcher_folder(const std::filesystem::path& dir) {
  for (const char* f : {"settings.json", "state.json", "pending-url.txt", "busy.txt",
                        "schedule.txt", "unattended.json", "launcher.lock", "tray.lock",
                        "cache/installers/app-1.0.exe", "cache/catalog.json", "logs/launcher.log"})
    testing::write_file(dir / f, f);
}

}  // namespace kvx::engine_testing
