// Checks of the desktop files the OS layer writes, shared by the tests of
// the OS layer and of self-install.
#pragma once

#include <filesystem>
#include <string>

namespace kvx::testing {

// desktop-file-validate's errors and warnings on an entry, empty when it is
// valid. Its hints are suggestions, not faults: "PackageManager" is hinted
// to go with "Settings" as well, which would list the program twice in
// menus that show both.
std::string desktop_entry_faults(const std::filesystem::path& file);

}  // namespace kvx::testing
