#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The run's arguments after the program name.
void SetArguments(std::vector<std::string> arguments);
int ParamCount();
// The i-th argument, counted from 1; an empty text where there is none.
const std::string& ParamStr(int i);

// Blanks, a sign, then decimal or "$"/"x"/"0x" hexadecimal of at most eight
// significant digits; nothing may follow.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// 0 for USB, n for COMn, negative when the text is unusable.
std::int32_t ParsePort(std::string_view text);
// The second argument as a row from 1 to 38, or -1.
std::int32_t ParseRow();

}  // namespace app
