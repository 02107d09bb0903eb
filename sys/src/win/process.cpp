/*
 * Finds the path of the running executable: the module name is read into a growing buffer, then
 * the file is opened to learn its final path, from which the long-path prefix is stripped. If the
 * second stage fails, the module name is returned; if the first does, an empty path.
 */
#include "sys/src/process.hpp"

#include <string>

#include "sys/src/win/process_start.hpp"

namespace kvx::sys {

namespace {

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
std::wstring without_long_prefix(std::wstring path) {
  // Tested first, since a UNC path also starts with the shorter prefix. Position 7 is the
  // backslash after "UNC", so one more in front makes "\\server".
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

std::filesystem::path current_exe_path() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (n == 0) return {};
    // A result as long as the buffer means the name was cut off, so the buffer doubles from 260
    // until it has passed 32768.
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    if (module.size() >= 32768) return {};
    module.resize(module.size() * 2);
  }
  // The file's final path: links and junctions on the way resolved, as
  // Linux's /proc/self/exe gives it.
  win::Handle file(CreateFileW(module.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::filesystem::path(module);
  const DWORD size = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) return std::filesystem::path(module);
  std::wstring final_path(size, L'\0');
  const DWORD n =
      GetFinalPathNameByHandleW(file.get(), final_path.data(), size, FILE_NAME_NORMALIZED);
  // The first call counted the closing null, this one does not, so a complete path gives n below
  // size.
  if (n == 0 || n >= size) return std::filesystem::path(module);
  final_path.resize(n);
  return std::filesystem::path(without_long_prefix(std::move(final_path)));
}

}  // namespace kvx::sys
