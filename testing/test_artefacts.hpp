// Where tests keep what a person looks at afterwards (screenshots, logs of a
// window's run): <build>/test-artefacts of the build the test belongs to.
#pragma once

#include <filesystem>

namespace kvx::testing {

// The folder of test artefacts: <build>/test-artefacts, created.
std::filesystem::path test_artefacts_dir();

}  // namespace kvx::testing
