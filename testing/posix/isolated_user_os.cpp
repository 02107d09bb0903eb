#include "testing/isolated_user_os.hpp"

namespace kvx::testing {

// HOME and the XDG variables, set by IsolatedUser, are all the XDG rules
// read.
std::filesystem::path use_own_user_folders(const std::filesystem::path& root) {
  return root / "home";
}

}  // namespace kvx::testing
