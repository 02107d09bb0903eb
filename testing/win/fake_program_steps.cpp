// The fake program's "steps" role: the Windows build's stand-in for the
// shell scripts of the tests that start, find and end programs
// (testing/test_program.hpp, written by win/test_program_os.cpp). One
// "<key> <value>" line a step:
//
//   record <file>          "<program> <arguments>" appended to <file>.tmp,
//                          which is then renamed to <file>
//   only-with <n>, n x arg <text>, other-exit <code>
//                          other arguments end it with <code>
//   helper-id-file <file>, helper-sleep-ms <ms>[, helper-done <file>,
//   helper-then-ms <ms>]   starts a copy of itself that outlives it and
//                          writes that one's id to <file>
//   hold-lock <file>       the lock files' lock (LockFileEx over the whole
//                          file), held while it runs
//   ready <file>           created once the steps above are done
//   gate <file>            then waited for until it exists
//   sleep-from-argument, sleep-ms <ms>, exit <code>
//
// Files are UTF-8 paths. The helper's stages are the program started again
// (start_again) with stage 1, and stage 2 for the helper's own program.
#include <windows.h>

#include <string>
#include <vector>

#include "base/src/path_text.hpp"
#include "base/src/win/wide.hpp"
#include "testing/win/fake_program.hpp"

namespace kvx::testing::fake_program {

int run_steps_helper(const Description& steps, const std::string& stage) {
  if (stage == "1") {
    sleep_ms(steps.number("helper-sleep-ms"));
    if (steps.get("helper-done").empty()) return 0;
    // A program of the helper's own, waited for, as the helper's shell
    // waits for its command.
    HANDLE process = nullptr;
    if (start_again("2", false, &process) == 0) return 90;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    return 0;
  }
  sleep_ms(steps.number("helper-then-ms"));
  write_whole(steps.get("helper-done"), "");
  return 0;
}

int run_steps(const Description& steps, const std::vector<std::string>& args) {
  if (const std::string record = steps.get("record"); !record.empty()) {
    std::string text = args.empty() ? std::string() : args[0];
    for (size_t i = 1; i < args.size(); ++i) text += " " + args[i];
    append_to(record + ".tmp", text + "\n");
    MoveFileExW(win::wide(record + ".tmp").c_str(), win::wide(record).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  }
  if (steps.has("only-with") && std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1),
                                                         args.end()) != steps.all("arg"))
    return static_cast<int>(steps.number("other-exit", 1));
  if (const std::string id_file = steps.get("helper-id-file"); !id_file.empty()) {
    if (start_helper(id_file) == 0) return 91;
  }
  if (const std::string lock = steps.get("hold-lock"); !lock.empty()) {
    HANDLE file = CreateFileW(path_from_utf8(lock).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED at{};
    if (file == INVALID_HANDLE_VALUE ||
        !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &at))
      return 92;
    // Held until the program ends.
  }
  if (const std::string ready = steps.get("ready"); !ready.empty()) write_whole(ready, "");
  if (const std::string gate = steps.get("gate"); !gate.empty()) {
    const std::wstring file = path_from_utf8(gate).wstring();
    while (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) sleep_ms(50);
  }
  long sleep = steps.number("sleep-ms");
  if (steps.has("sleep-from-argument") && args.size() >= 2)
    sleep = static_cast<long>(std::stod(args[1]) * 1000);
  sleep_ms(sleep);
  return static_cast<int>(steps.number("exit"));
}

}  // namespace kvx::testing::fake_program
