#include "sys/src/spawn.hpp"

#include <cctype>
#include <utility>

#include <objbase.h>
#include <shellapi.h>

#include "base/src/path_text.hpp"
#include "sys/src/win/process_start.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using win::Handle;
using win::path_from_utf8;

// COM for the shell's handlers on this thread, as the shell asks of its
// callers; left as it was found.
class ComScope {
 public:
  ComScope()
      : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

// ShellExecuteExW; with `want_process`, a handle to the started process
// when there is one (none when a running program took the item over).
Result<HANDLE> shell_execute(const wchar_t* verb, const std::wstring& file,
                             const std::wstring& parameters, bool want_process) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  if (want_process) info.fMask |= SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(win::last_error());
  return info.hProcess;
}

// "https:", "mailto:": a scheme of two or more letters (a drive letter is
// one) before the first colon.
bool has_scheme(std::string_view target) {
  size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (char c : target.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

}  // namespace

// ---- ChildProcess ---------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      handle_(std::exchange(other.handle_, nullptr)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    handle_ = std::exchange(other.handle_, nullptr);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// The system keeps no ended process for its starter to collect: closing
// the handle is all, and it never stops the program.
void ChildProcess::release() noexcept {
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  pid_ = -1;
  exit_code_.reset();
}

Result<std::optional<uint32_t>> ChildProcess::try_wait() {
  if (exit_code_) return exit_code_;
  if (!handle_) return fail("the program was not started");
  auto ended = KVX_TRY(win::exit_code_if_ended(handle_));
  if (ended) exit_code_ = ended;
  return ended;
}

Result<uint32_t> ChildProcess::wait() {
  if (exit_code_) return *exit_code_;
  if (!handle_) return fail("the program was not started");
  if (WaitForSingleObject(handle_, INFINITE) != WAIT_OBJECT_0) return fail(win::last_error());
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) return fail(win::last_error());
  exit_code_ = code;
  return *exit_code_;
}

// ---- Starting -------------------------------------------------------------

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  if (!args.empty()) KVX_TRY(win::refuse_batch_file(program));
  win::StartSpec spec;
  spec.program = program;
  spec.command_line = win::command_line(program, args);
  // No console of ours (the counterpart of a session of its own), outside
  // any job of this program, and Ctrl+C of our console does not reach it.
  spec.flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB |
               CREATE_DEFAULT_ERROR_MODE;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
         err = GetStdHandle(STD_ERROR_HANDLE);
  if ((in && in != INVALID_HANDLE_VALUE) || (out && out != INVALID_HANDLE_VALUE) ||
      (err && err != INVALID_HANDLE_VALUE)) {
    spec.std_in = in;
    spec.std_out = out;
    spec.std_err = err;
  }
  PROCESS_INFORMATION pi = KVX_TRY(win::start_process(spec));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<ChildProcess> start_program(const std::string& program, const std::vector<std::string>& args,
                                   bool /*make_executable: Windows has no execute bit*/) {
  const fs::path exe = KVX_TRY(win::resolve_program(program));
  if (!args.empty()) KVX_TRY(win::refuse_batch_file(exe));
  win::StartSpec spec;
  spec.program = exe;
  spec.command_line = win::command_line(exe, args);
  spec.flags = CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE;
  auto started = win::start_process(spec);
  if (started) {
    CloseHandle(started->hThread);
    return ChildProcess(static_cast<int>(started->dwProcessId), started->hProcess);
  }
  // ERROR_ELEVATION_REQUIRED, which not every SDK names.
  constexpr DWORD kElevationRequired = 740;
  if (GetLastError() != kElevationRequired) return fail(std::move(started).error());
  // An installer that asks for elevation: the shell shows the system's
  // prompt. The shell reads "%NAME%" in a file name as a variable, so such
  // a name would start another program than the one meant.
  if (exe.native().find(L'%') != std::wstring::npos)
    return failf("{} asks for elevation, and a name with '%' cannot be handed to the shell",
                 path_to_utf8(exe));
  HANDLE process =
      KVX_TRY(shell_execute(L"runas", exe.wstring(), win::wide(join_arguments(args)), true));
  if (!process) return ChildProcess::ended_with_zero();
  return ChildProcess(static_cast<int>(GetProcessId(process)), process);
}

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 size_t output_limit) {
  win::PipedSpec spec;
  spec.program = program;
  spec.args = args;
  spec.together = true;
  spec.limit = output_limit;
  win::PipedRun run = KVX_TRY(win::run_piped(spec));
  return CapturedRun{run.exit_code, std::move(run.out)};
}

std::optional<fs::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return std::nullopt;
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  const fs::path base = path_from_utf8(name);
  std::vector<fs::path> names;
  if (base.has_extension()) {
    names.push_back(base);
  } else {
    for (const wchar_t* ext : {L".exe", L".com"}) names.push_back(fs::path(base).concat(ext));
  }
  size_t pos = 0;
  for (;;) {
    size_t end = path.find(L';', pos);
    std::wstring dir = path.substr(pos, end == std::wstring::npos ? end : end - pos);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"')
      dir = dir.substr(1, dir.size() - 2);
    // An empty entry would be the current folder, which is never searched.
    if (!dir.empty()) {
      for (const auto& n : names) {
        fs::path candidate = fs::path(dir) / n;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
      }
    }
    if (end == std::wstring::npos) return std::nullopt;
    pos = end + 1;
  }
}

Result<ChildProcess> open_with_default_handler(const std::string& target) {
  if (target.empty()) return fail("nothing to open");
  if (target[0] == '-') return fail(fmt::format("'{}' is neither a path nor a link", target));
  std::wstring item;
  if (has_scheme(target)) {
    item = win::wide(target);
  } else {
    std::error_code ec;
    fs::path abs = fs::absolute(path_from_utf8(target), ec);
    if (ec) return fail(os_error(ec.value()));
    item = abs.wstring();
  }
  // The shell's own answer tells whether the item could be opened. The
  // process it may give is the opened program itself (Explorer for a
  // folder, the browser for a link), whose exit code says nothing about the
  // opening: Explorer ends with 1 after opening a folder in a window it
  // already had.
  KVX_TRY(shell_execute(L"open", item, {}, false));
  return ChildProcess::ended_with_zero();
}

}  // namespace kvx::sys
