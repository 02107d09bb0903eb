#include "sys/src/threads.hpp"

#include "sys/src/win/wide.hpp"

namespace kvx::sys {

void name_this_thread(const char* name) noexcept {
  // SetThreadDescription came with Windows 10 1607: looked up, so that the
  // program still starts on a system without it (the thread stays unnamed).
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set || !name) return;
  try {
    set(GetCurrentThread(), win::wide(name).c_str());
  } catch (...) {
    // No memory for the name: the thread stays unnamed.
  }
}

}  // namespace kvx::sys
