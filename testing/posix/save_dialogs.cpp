/*
 * Points XDG_DOWNLOAD_DIR at the given folder through a ScopedEnv kept in the state, and creates
 * that folder with its missing parents.
 */
#include "testing/save_dialogs.hpp"

#include "base/src/path_text.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::testing {

struct SaveDialogsSaveTo::State {
  ScopedEnv downloads;
};

SaveDialogsSaveTo::SaveDialogsSaveTo(const std::filesystem::path& folder)
    : state_(new State{ScopedEnv("XDG_DOWNLOAD_DIR", path_to_utf8(folder))}) {
  std::filesystem::create_directories(folder);
}

SaveDialogsSaveTo::~SaveDialogsSaveTo() = default;

}  // namespace kvx::testing
