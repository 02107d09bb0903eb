/*
 * Turns a failed HRESULT into an Error, unwrapping Win32 codes: 0x80070005 is reported as 5.
 */
#include "sys/src/win/com.hpp"

#include "sys/src/win/wide.hpp"

namespace kvx::sys::win {

Error com_error(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return windows_error(HRESULT_CODE(hr));
  return windows_error(static_cast<DWORD>(hr));
}

}  // namespace kvx::sys::win
