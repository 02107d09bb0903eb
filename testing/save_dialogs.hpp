// Save dialogs in tests: what the program asks the user with a save dialog
// goes into a folder of the test's under the suggested name.
#pragma once

#include <filesystem>
#include <memory>

namespace kvx::testing {

// For the life of the object `folder` (created) is the user's Downloads
// folder, where a save dialog suggests its name, and every save dialog of
// this process takes what it suggests. On Linux the folder is
// XDG_DOWNLOAD_DIR and no dialog shows without a display (the test unsets
// DISPLAY), so the program saves there itself. On Windows the folder is the
// Downloads folder of the current user's registry, which must be the test's
// own (testing/test_registry.hpp), and each of the shell's save dialogs of
// this process is answered with its OK button as soon as it shows.
class SaveDialogsSaveTo {
 public:
  explicit SaveDialogsSaveTo(const std::filesystem::path& folder);
  ~SaveDialogsSaveTo();
  SaveDialogsSaveTo(const SaveDialogsSaveTo&) = delete;
  SaveDialogsSaveTo& operator=(const SaveDialogsSaveTo&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::testing
