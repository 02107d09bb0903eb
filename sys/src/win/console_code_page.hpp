// The output code page of the parent's console, which the program set to
// UTF-8 when it attached (attach_parent_console) and gives back on every
// way out: the ordinary exit, an exit at once, std::terminate and the
// console's Ctrl+C when the system ends the program.
#pragma once

namespace kvx::sys::win {

// Gives the console its code page back; does nothing when the program did
// not change it or gave it back already. Safe on any thread, also in the
// console's control handler.
void restore_console_code_page();

}  // namespace kvx::sys::win
