// What the first code of the program asks of the system: its arguments as
// UTF-8 texts, the console of the program that started it for a command's
// output, and the system's name for the start line of the log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx::sys {

// The program's arguments, its own name first, as UTF-8. On Linux that is
// argv as given; on Windows the process's command line (UTF-16) split the
// way the C runtime splits it, whatever the ANSI code page is.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes what the program writes to its standard output and error reach the
// terminal that started it, byte for byte. A Windows program of the window
// kind has no console of its own: where its standard handles lead nowhere
// (started from a console without a redirection) it attaches to its
// parent's console (AttachConsole(ATTACH_PARENT_PROCESS)) and shows UTF-8
// there; a pipe or file the parent gave is kept. Line ends stay "\n" (no
// CR LF). Nothing to do on Linux, where the streams are inherited. Only the
// first call acts.
void attach_parent_console();

// Ends the process at once with `code`, as std::_Exit does (no atexit
// handlers, no destructors, C streams not flushed), for a program that
// cannot wait for its stuck threads. On Windows the console of the parent
// first gets back the output code page attach_parent_console changed, which
// an ordinary exit gives back through atexit: otherwise the parent's
// console would go on showing its own texts as UTF-8.
[[noreturn]] void exit_now(int code);

// "linux" or "windows".
std::string_view os_name();

}  // namespace kvx::sys
