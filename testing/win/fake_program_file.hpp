// The tests' one Windows program (win/fake_program.cpp) with a description
// appended, as the test support writes its fakes and test programs.
#pragma once

#include <string>
#include <string_view>

namespace kvx::testing {

// The program's bytes with `description` (whose first line is its kind)
// appended.
std::string fake_program_with(std::string_view description);

}  // namespace kvx::testing
