// What the real window's fixture does differently on each system
// (testing/posix/launcher_window_os.cpp, testing/win/launcher_window_os.cpp).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/src/error.hpp"
#include "testing/window_session.hpp"

namespace kvx::testing {

// The launcher's environment for a user of its own under `root`: its home
// `home`, its launcher folder `home`/base, the build configuration `config`
// and the folder `bin` first on PATH.
std::map<std::string, std::string> launcher_environment(const WindowSession& desktop,
                                                        const std::filesystem::path& root,
                                                        const std::filesystem::path& home,
                                                        const std::filesystem::path& config,
                                                        const std::filesystem::path& bin);

// The demo repository made from `source` into `output` as `make run`
// makes it, signed with a key made for it; its public key (Base64). On Linux
// by the demo's tool, kvx-demo-repo; on Windows, which can run neither it
// nor wixl, by the tool's steps in this process, with the demo's installers
// that the build made with wixl beforehand.
Result<std::string> make_demo_repository(const std::filesystem::path& source,
                                         const std::filesystem::path& output);

// What a test leaves in the system outside its own folder, taken away when
// dropped. On Linux nothing: the launcher's registry is the test's own
// folder. On Windows the launcher reads the user's own registry, so the
// "Installed apps" entries that the test's installers write there: the
// entries made while the object lives, and, when it is made, those a test
// that stopped half-way left (their program folder, in the temporary
// folder, is gone).
class SystemTraces {
 public:
  SystemTraces();
  ~SystemTraces();
  SystemTraces(const SystemTraces&) = delete;
  SystemTraces& operator=(const SystemTraces&) = delete;

 private:
  std::vector<std::string> before_;
};

}  // namespace kvx::testing
