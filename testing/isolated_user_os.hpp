// The platform's part of IsolatedUser (posix/ and win/).
#pragma once

#include <filesystem>

namespace kvx::testing {

// Points the user's folders into `root` and gives the home folder. The
// desktop is "Desktop" in the home folder, the local data "data", the
// roaming data "config". On Linux the XDG variables that IsolatedUser sets
// do it; on Windows the current user's registry must be the test's own.
std::filesystem::path use_own_user_folders(const std::filesystem::path& root);

}  // namespace kvx::testing
