/*
 * Starts programs through CreateProcessW with exactly chosen handles, and runs them to their end
 * with their output captured. run_piped resolves the program, creates a job and the pipes, and
 * lets start_process create the process suspended; it is put into the job, resumed, and its output
 * read by one PipeReader thread for each pipe. It then waits until the process and its outputs
 * have ended or the deadline passes. The job kills its processes when its handle closes, so an
 * early return leaves none of them running; only a normal end lifts that rule through
 * keep_job_processes.
 */
#include "sys/src/win/process_start.hpp"

#include <algorithm>
#include <cwctype>
#include <thread>

#include <fmt/format.h>

#include "base/src/path_text.hpp"
#include "sys/src/spawn.hpp"

namespace kvx::sys::win {

namespace fs = std::filesystem;

// A program that is not there is reported as a missing file is, in the
// words the Linux build gives ("No such file or directory (os error 2)").
Result<fs::path> resolve_program(const std::string& program) {
  if (program.empty()) return fail(file_error(ERROR_FILE_NOT_FOUND));
  // A bare name such as "tool" is searched for on the path; one with a separator or a drive, such
  // as "bin\tool.exe" or "C:tool.exe", is taken as given.
  if (program.find_first_of("\\/:") == std::string::npos) {
    if (auto found = find_on_path(program)) return *found;
    return fail(file_error(ERROR_FILE_NOT_FOUND));
  }
  return path_from_utf8(program);
}

Status refuse_batch_file(const fs::path& program) {
  std::wstring ext = program.extension().wstring();
  // Windows ignores case in extensions, so "Build.CMD" has to be caught like "build.cmd".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  if (ext == L".bat" || ext == L".cmd")
    return failf("{} is a batch file, which cmd.exe would read with rules of its own",
                 path_to_utf8(program));
  return {};
}

std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  // Quoted even without blanks, so that "C:\My Tools\x.exe" stays the single first argument of the
  // line.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  if (!args.empty()) line += L" " + wide(join_arguments(args));
  return line;
}

namespace {

// The attribute list that names the handles a program inherits.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    // This call is meant to fail: it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list keeps a pointer to the handle array instead of copying it, so the caller's vector
    // must neither grow nor go away while the list is in use.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    // Set only once both steps have worked, so the destructor deletes only a complete list and
    // get() returns null otherwise.
    list_ = list;
  }
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<PROCESS_INFORMATION> start_process(const StartSpec& spec) {
  std::vector<Handle> copies;
  std::vector<HANDLE> inherited;
  // The program gets inheritable duplicates, and the caller's handles stay as they are. Each call
  // makes a new one, so a single handle given for both output and error does not appear twice in
  // the list. The copies are closed when start_process returns.
  auto inheritable = [&](HANDLE h) -> HANDLE {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      return nullptr;
    copies.emplace_back(copy);
    inherited.push_back(copy);
    return copy;
  };

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // One given stream is enough to replace all three; those not given, or invalid, become null.
  if (spec.std_in || spec.std_out || spec.std_err) {
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inheritable(spec.std_in.value_or(nullptr));
    si.StartupInfo.hStdOutput = inheritable(spec.std_out.value_or(nullptr));
    si.StartupInfo.hStdError = inheritable(spec.std_err.value_or(nullptr));
  }
  for (HANDLE h : spec.inherit) inheritable(h);

  DWORD flags = spec.flags;
  if (spec.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  std::optional<HandleList> list;
  if (!inherited.empty()) {
    list.emplace(inherited);
    // Without the list (an old system) the program inherits every
    // inheritable handle; ours are made so only for the moment of a start.
    if (list->get()) {
      si.lpAttributeList = list->get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
  }

  // CreateProcessW may write into the command line, so it needs a buffer of its own.
  std::wstring line = spec.command_line;
  const std::wstring app = spec.program.wstring();
  const std::wstring folder = spec.folder.wstring();
  std::vector<wchar_t> env;
  if (spec.environment) env = *spec.environment;
  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD f) {
    return CreateProcessW(app.c_str(), line.data(), nullptr, nullptr,
                          inherited.empty() ? FALSE : TRUE, f,
                          spec.environment ? env.data() : nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  };
  BOOL ok = create(flags);
  // A job that does not allow breaking away refuses the start with this error. The second try
  // leaves the program in that job rather than not starting it.
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB))
    ok = create(flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB));
  if (!ok) {
    // Kept for the caller, who may ask which error it was.
    const DWORD code = GetLastError();
    Error why = file_error(code);
    SetLastError(code);
    return fail(std::move(why));
  }
  // Both handles in the result, process and thread, now belong to the caller, who must close them.
  return pi;
}

Result<Handle> kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info))
    return fail(last_error());
  return job;
}

void keep_job_processes(HANDLE job) {
  // Limits with no flags set replace the kill-on-close rule, so what is still running in the job
  // outlives its handle.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
}

Handle null_device(bool for_writing) {
  return Handle(CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
}

Result<std::optional<uint32_t>> exit_code_if_ended(HANDLE process) {
  // The wait decides, not the exit code: a running process reports 259 (STILL_ACTIVE), which a
  // program may also return as its real code.
  switch (WaitForSingleObject(process, 0)) {
    case WAIT_TIMEOUT:
      return std::optional<uint32_t>();
    case WAIT_OBJECT_0: {
      DWORD code = 0;
      if (!GetExitCodeProcess(process, &code)) return fail(last_error());
      return std::optional<uint32_t>(code);
    }
    default:
      return fail(last_error());
  }
}

}  // namespace kvx::sys::win

namespace kvx::sys::win {
namespace {

// One output stream, read to its end on a thread of its own: anonymous
// pipes cannot be waited on, and a program that fills one pipe while this
// side reads the other would never end.
class PipeReader {
 public:
  PipeReader(Handle pipe, size_t limit, bool keep_tail)
      : pipe_(std::move(pipe)), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The thread uses this object's members, so the reader can be neither copied nor moved. It
    // starts in the constructor's body, when all members are ready.
    thread_ = std::thread([this, limit, keep_tail] {
      char buf[8192];
      DWORD got = 0;
      // Reading goes on after the limit is reached, or the pipe would fill and block the program.
      // It ends when the last write end is closed.
      while (ReadFile(pipe_.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
        if (keep_tail) {
          text_.append(buf, got);
          // With a limit of 10, 8 bytes held and 5 read, the 13 lose their first 3. Without
          // keep_tail only 2 of the 5 would be added.
          if (text_.size() > limit) text_.erase(0, text_.size() - limit);
        } else if (text_.size() < limit) {
          text_.append(buf, std::min<size_t>(got, limit - text_.size()));
        }
      }
      SetEvent(done_.get());
    });
  }
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  HANDLE done() const { return done_.get(); }
  std::string take() {
    // The thread writes text_ until it ends, so the text may be moved out only after the join.
    join();
    return std::move(text_);
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  Handle pipe_;
  Handle done_;
  std::string text_;
  std::thread thread_;
};

}  // namespace

Result<PipedRun> run_piped(const PipedSpec& spec) {
  const fs::path exe = KVX_TRY(resolve_program(spec.program));
  // Without arguments there is nothing that cmd.exe could misread, so a batch file may then be
  // run.
  if (!spec.args.empty()) KVX_TRY(refuse_batch_file(exe));
  Handle job = KVX_TRY(kill_on_close_job());
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, nullptr, 0)) return fail(last_error());
  Handle out_r(out_read), out_w(out_write), err_r, err_w;
  if (!spec.together) {
    if (!CreatePipe(&err_read, &err_write, nullptr, 0)) return fail(last_error());
    err_r.reset(err_read);
    err_w.reset(err_write);
  }
  Handle nul = null_device(false);

  StartSpec start;
  start.program = exe;
  start.command_line = command_line(exe, spec.args);
  start.folder = spec.folder;
  // Started held, so that it is in the job before it can start anything.
  start.flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
  start.std_in = nul.get();
  start.std_out = out_w.get();
  // With `together` both streams share one pipe, and err_r, err_w and the run's err stay empty.
  start.std_err = spec.together ? out_w.get() : err_w.get();
  // Taken before the start, so the time spent creating the process counts against the limit.
  const auto started = std::chrono::steady_clock::now();
  PROCESS_INFORMATION pi = KVX_TRY(start_process(start));
  Handle process(pi.hProcess), thread(pi.hThread);
  // Nested jobs need Windows 8; without one the deadline still ends the
  // program itself.
  const bool in_job = AssignProcessToJobObject(job.get(), process.get()) != FALSE;
  ResumeThread(thread.get());
  thread.reset();
  // Only the program holds the write ends now: their end is the output's.
  out_w.reset();
  err_w.reset();

  PipeReader out(std::move(out_r), spec.limit, spec.keep_tail);
  std::optional<PipeReader> err;
  if (!spec.together) err.emplace(std::move(err_r), spec.limit, spec.keep_tail);
  std::vector<HANDLE> waits = {process.get(), out.done()};
  if (err) waits.push_back(err->done());

  bool timed_out = false;
  for (;;) {
    DWORD wait_ms = INFINITE;
    if (spec.time_limit) {
      const auto left = started + *spec.time_limit - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        timed_out = true;
        break;
      }
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a wait of 0. Long
      // waits are cut into pieces of at most a minute, which keeps the value within a DWORD and
      // away from INFINITE.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = static_cast<DWORD>(std::min<long long>(ms, 60'000));
    }
    const DWORD rc =
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, wait_ms);
    if (rc == WAIT_TIMEOUT) continue;
    if (rc == WAIT_FAILED) {
      // Nothing more can be waited for: the program is ended rather than
      // left running with no one reading its output.
      TerminateJobObject(job.get(), 1);
      TerminateProcess(process.get(), 1);
      return fail(last_error());
    }
    break;
  }
  if (timed_out) {
    if (in_job) TerminateJobObject(job.get(), 1);
    TerminateProcess(process.get(), 1);
    // TerminateProcess only starts the ending, so the process is waited for before the stop is
    // reported.
    WaitForSingleObject(process.get(), INFINITE);
    return failf("{} did not end within {} ms and was stopped", spec.program,
                 spec.time_limit->count());
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return fail(last_error());
  // From here on the run counts as a success, so helpers the program left behind may live on when
  // the job's handle closes.
  keep_job_processes(job.get());
  PipedRun run;
  run.exit_code = code;
  run.out = out.take();
  if (err) run.err = err->take();
  return run;
}

}  // namespace kvx::sys::win
