#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// "Exception <kind> in module <module> at <offset>." then the message with a
// closing full stop, then an empty line; each line ends in CR LF.
std::string FormatUncaughtReport(std::string_view kind, std::string_view module,
                                 std::uintptr_t offset, std::string_view message);

// Console output is unbuffered, so the report follows all written before.
void ReportUncaught(std::string_view kind, std::string_view message, const void* raisedAt);

// Standard input or output failed: report with exit code 1.
[[noreturn]] void FailConsole(int error, const void* raisedAt);

// A line of the program's own on standard output; a failing write ends the
// run through the report with exit code 1.
void WriteLine(std::string_view text);

}  // namespace app
