// Dialogs on Windows: the system's message box without an owner window and
// the shell's save dialog.
#include "sys/src/dialogs.hpp"

#include <cstdio>
#include <string>

#include <shlobj.h>
#include <shobjidl.h>

#include "sys/src/dialogs_support.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/win/com.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {
namespace {

UINT kind_icon(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return MB_ICONINFORMATION;
    case MessageKind::Warning:
      return MB_ICONWARNING;
    case MessageKind::Error:
      return MB_ICONERROR;
  }
  return MB_ICONINFORMATION;
}

std::string_view kind_label(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return "";
    case MessageKind::Warning:
      return "warning: ";
    case MessageKind::Error:
      return "error: ";
  }
  return "";
}

// The box comes to the front: without an owner it would otherwise open
// behind the window the user is looking at.
int message_box(std::string_view title, std::string_view text, UINT type) {
  return MessageBoxW(nullptr, win::wide(text).c_str(), win::wide(title).c_str(),
                     type | MB_SETFOREGROUND);
}

// What the save dialog answered: a path, the user's cancel, or that it
// could not ask.
struct DialogAnswer {
  std::optional<std::filesystem::path> path{};
  bool cancelled = false;
};

DialogAnswer run_save_dialog(const std::string& name, std::string_view filter_name,
                             std::string_view extension,
                             const std::optional<std::filesystem::path>& folder) {
  win::ComScope com;
  if (!com.usable()) return {};
  win::ComRef<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileSaveDialog, dialog.put_void())))
    return {};
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options)))
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM);
  const std::wstring filter_text = win::wide(filter_name);
  const std::wstring pattern = L"*." + win::wide(extension);
  const COMDLG_FILTERSPEC filter{filter_text.c_str(), pattern.c_str()};
  dialog->SetFileTypes(1, &filter);
  dialog->SetDefaultExtension(win::wide(extension).c_str());
  if (folder) {
    win::ComRef<IShellItem> start;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder->wstring().c_str(), nullptr, IID_IShellItem,
                                              start.put_void())))
      dialog->SetFolder(start.get());
  }
  dialog->SetFileName(win::wide(name).c_str());
  const HRESULT shown = dialog->Show(nullptr);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {std::nullopt, true};
  if (FAILED(shown)) return {};
  win::ComRef<IShellItem> result;
  if (FAILED(dialog->GetResult(result.put()))) return {};
  wchar_t* chosen = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) || !chosen) return {};
  std::filesystem::path path(chosen);
  CoTaskMemFree(chosen);
  return {std::move(path), false};
}

}  // namespace

void show_message_box(std::string_view title, std::string_view text, MessageKind kind) {
  if (message_box(title, text, MB_OK | kind_icon(kind)) != 0) return;
  // No box could be shown (no desktop): standard error, when there is one.
  std::fprintf(stderr, "%.*s: %.*s%.*s\n", int(title.size()), title.data(),
               int(kind_label(kind).size()), kind_label(kind).data(), int(text.size()),
               text.data());
  std::fflush(stderr);
}

bool ask_yes_no(std::string_view title, std::string_view text) {
  // A box that could not be shown (0) is no Yes.
  return message_box(title, text, MB_YESNO | MB_ICONWARNING) == IDYES;
}

std::optional<SaveTarget> ask_save_path(std::string_view suggested_name,
                                        std::string_view filter_name, std::string_view extension) {
  const std::string name = plain_file_name(suggested_name, extension);
  const std::optional<std::filesystem::path> folder = downloads();
  DialogAnswer answer = run_save_dialog(name, filter_name, extension, folder);
  if (answer.cancelled) return std::nullopt;
  if (answer.path) return SaveTarget{std::move(*answer.path), true};
  return save_without_dialog(folder, name);
}

}  // namespace kvx::sys
