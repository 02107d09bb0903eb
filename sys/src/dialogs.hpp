// Message boxes without an owner window: a notice with an OK button and a
// question with Yes and No.
//
// They are shown with zenity when it is on PATH (run with an argument vector,
// the texts as plain text, never as markup). Without it, the terminal stands
// in: a notice is written to standard error; a question is asked there when
// standard input is a terminal. Where nobody can be asked, a question gets
// the safe answer No, so nothing is removed without a person saying Yes.
#pragma once

#include <string_view>

namespace kvx::sys {

// The icon of a message box.
enum class MessageKind { Info, Warning, Error };

// Shows the text and waits until it is closed.
void show_message_box(std::string_view title, std::string_view text, MessageKind kind);

// Asks a question with Yes and No and the warning icon; true only when the
// user answers Yes.
bool ask_yes_no(std::string_view title, std::string_view text);

}  // namespace kvx::sys
