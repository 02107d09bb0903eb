// COM for the shell's objects (shortcuts, the save dialog): the apartment
// of the calling thread and owned interface pointers.
#pragma once

#include <windows.h>

#include <objbase.h>

#include "base/src/error.hpp"

namespace kvx::sys::win {

// Joins the calling thread to a single-threaded apartment for this scope, as
// the shell's objects want, and leaves the thread as it found it: COM is
// ended only when this scope began it. A thread already in the
// multithreaded apartment stays there; the shell's objects work there too.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();  // S_OK and S_FALSE both count
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // False only when COM cannot be used on this thread at all.
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

// An interface pointer released at the end of its scope.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the calls that hand out a pointer; releases what was held.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The system's words for a failed COM call's result: a Windows error code
// inside it is reported as that code.
Error com_error(HRESULT hr);

}  // namespace kvx::sys::win
