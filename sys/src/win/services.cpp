#include "sys/src/services.hpp"

#include <memory>

#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

struct ScHandleCloser {
  void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScHandleCloser>;

}  // namespace

Result<std::filesystem::path> services_file() {
  return fail("the services are the system's own: there is no list of them in a file");
}

// The Service Control Manager knows each service's state and process, so
// the process list is not needed here.
Result<std::vector<ServiceEntry>> list_services(const std::vector<ProcessEntry>& /*processes*/) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return fail(win::last_error().context("cannot open the service manager"));
  std::vector<ServiceEntry> out;
  std::vector<unsigned char> buffer(64 * 1024);
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0, count = 0;
    const BOOL ok = EnumServicesStatusExW(
        manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
        static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error != ERROR_MORE_DATA)
      return fail(win::windows_error(error).context("cannot list the services"));
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      const auto& s = entries[i];
      ServiceEntry e;
      e.name = s.lpServiceName ? win::utf8(s.lpServiceName) : std::string();
      e.display_name = s.lpDisplayName ? win::utf8(s.lpDisplayName) : std::string();
      if (e.display_name.empty()) e.display_name = e.name;
      // Starting, stopping or paused, its process is there all the same.
      e.running = s.ServiceStatusProcess.dwCurrentState != SERVICE_STOPPED;
      e.pid = e.running ? s.ServiceStatusProcess.dwProcessId : 0;
      out.push_back(std::move(e));
    }
    if (ok) break;
    // More to come: the next call goes on from `resume`, with room for at
    // least the entry that did not fit.
    if (needed > buffer.size()) buffer.resize(needed);
  }
  return out;
}

}  // namespace kvx::sys
