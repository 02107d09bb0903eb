#include "sys/src/win/process_start.hpp"

#include <gtest/gtest.h>

#include "sys/src/win/wide.hpp"
#include "sys/tests/win/command_line_split.hpp"

namespace kvx::sys::win {
namespace {

// The system's own splitter (CommandLineToArgvW) gives back every argument
// of a command line made by command_line.
TEST(CommandLine, EachArgumentComesBackAsItWasGiven) {
  const std::vector<std::string> arguments = {
      "--tray",
      "",
      "two words",
      "say \"hi\"",
      "C:\\folder with blanks\\",
      "back\\\\\"slash",
      "a\\b\\c",
      "tab\there",
      "\"",
      "\xc3\xbc"
      "ber \xe6\x97\xa5\xe6\x9c\xac",
      "%1",
  };
  const std::filesystem::path program =
      std::filesystem::u8path("C:\\Program Files\\K\xc3\xbc\\kvx.exe");
  const std::wstring line = command_line(program, arguments);
  std::vector<std::string> expected = {utf8(program.wstring())};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_command_line(line), expected) << utf8(line);
  // Plain words stay as they are: what other programs and people read.
  EXPECT_EQ(command_line("C:\\P Q\\a.exe", {"--tray"}), L"\"C:\\P Q\\a.exe\" --tray");
}

}  // namespace
}  // namespace kvx::sys::win
