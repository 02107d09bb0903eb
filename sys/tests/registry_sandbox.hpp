// Where a registry test writes: a key of its own below HKCU\Software, which
// holds nothing when the test starts and is removed when it ends. On Linux
// the whole registry is a private one in a temporary folder besides.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kvx::sys {

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // The test's key ("Software\<name>") or, with `sub`, the path below it.
  std::string key(std::string_view sub = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::sys
