#include "sys/src/shared_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kvx::sys {

struct SharedLibrary::State {
  std::once_flag once;
  void* handle = nullptr;
  mutable std::mutex mutex;
  std::string error;
};

SharedLibrary::SharedLibrary(std::string name)
    : name_(std::move(name)), state_(std::make_unique<State>()) {}

// No dlclose: code may still hold the library's functions.
SharedLibrary::~SharedLibrary() = default;

bool SharedLibrary::loaded() {
  std::call_once(state_->once, [this] {
    // Every symbol now, so that a library that does not fit fails here
    // and not in the middle of a call; its symbols stay its own.
    state_->handle = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!state_->handle) {
      const char* reason = dlerror();
      std::lock_guard lock(state_->mutex);
      state_->error = "cannot load " + name_ + (reason ? std::string(": ") + reason : "");
    }
  });
  return state_->handle != nullptr;
}

void* SharedLibrary::symbol(const char* symbol) {
  if (!loaded()) return nullptr;
  void* address = dlsym(state_->handle, symbol);
  if (!address) {
    std::lock_guard lock(state_->mutex);
    state_->error = name_ + " has no " + symbol;
  }
  return address;
}

std::string SharedLibrary::error() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

}  // namespace kvx::sys
