#pragma once
#include <string>
#include <string_view>

namespace os {

// The system's ANSI upper-casing, on a copy.
std::string UpperCaseAnsi(std::string_view text);

// For text shown on the console's own code page.
std::string ConvertAnsiToOem(std::string_view text);

}  // namespace os
