// Message boxes without an owner window: a notice with an OK button and a
// question with Yes and No.
//
// On Windows they are the system's message boxes and the shell's save
// dialog (IFileSaveDialog).
//
// On Linux they are shown with zenity when it is on PATH (run with an
// argument vector, the texts as plain text, never as markup). Without it,
// the terminal stands in: a notice is written to standard error; a question
// is asked there when standard input is a terminal. Where nobody can be asked, a question gets
// the safe answer No, so nothing is removed without a person saying Yes.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kvx::sys {

// The icon of a message box.
enum class MessageKind { Info, Warning, Error };

// Shows the text and waits until it is closed.
void show_message_box(std::string_view title, std::string_view text, MessageKind kind);

// Asks a question with Yes and No and the warning icon; true only when the
// user answers Yes.
bool ask_yes_no(std::string_view title, std::string_view text);

// Where a file the user saves goes.
struct SaveTarget {
  std::filesystem::path path{};
  // False when no save dialog could be shown: the path is then a free name
  // in the user's Downloads folder, and the caller says where it went.
  bool chosen = true;
};

// Asks where to save a file: a save dialog (the shell's, or zenity's file
// selection in save mode, asking before it overwrites) suggesting
// `suggested_name` in the Downloads folder, with one filter named
// `filter_name` for `extension` (without the dot). None when the user
// cancels, or when there is no dialog and no Downloads folder either.
// Without a dialog the file goes into the Downloads folder (sys::downloads())
// (created when missing) under the suggested name, or "name (2).ext" and so
// on when that exists, so nothing is overwritten unasked.
std::optional<SaveTarget> ask_save_path(std::string_view suggested_name,
                                        std::string_view filter_name, std::string_view extension);

}  // namespace kvx::sys
