// Shared libraries that the program loads when it first needs them rather
// than when it starts: the window's and the notification-area helper's
// libraries (the window system, OpenGL, the session bus) would otherwise be
// loaded and linked by every run of the command line, which uses none of
// them.
#pragma once

#include <memory>
#include <string>

namespace kvx::sys {

// One shared library, loaded on the first call of `function` and kept for
// the rest of the process. Safe to use from several threads. A library that
// cannot be loaded is tried once; its functions are then all missing and
// `error()` says why.
class SharedLibrary {
 public:
  // `name` is the library's file name as the system's loader searches for
  // it ("libglfw.so.3"), or a path.
  explicit SharedLibrary(std::string name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // The library itself stays loaded: functions handed out may still be
  // called.
  ~SharedLibrary();

  // The address of the exported `symbol`, loading the library first when
  // needed; nullptr when the library cannot be loaded or lacks the symbol.
  void* symbol(const char* symbol);

  // `symbol` as a pointer to a function of type F.
  template <typename F>
  F* function(const char* symbol) {
    return reinterpret_cast<F*>(this->symbol(symbol));
  }

  // Whether the library is loaded, loading it first when needed.
  bool loaded();

  // Why the library or the last missing symbol is not there: "cannot load
  // <name>: <reason>" or "<name> has no <symbol>"; empty while all went well.
  std::string error() const;

  const std::string& name() const { return name_; }

 private:
  struct State;
  std::string name_;
  std::unique_ptr<State> state_;
};

}  // namespace kvx::sys
