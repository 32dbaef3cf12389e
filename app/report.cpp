/*
 * Builds and writes the report for an error that reached the top of the program.
 * FormatUncaughtReport lays out the text. ReportUncaught finds the module and offset of the raise
 * site, converts the text from the ANSI to the OEM code page and writes it to standard error.
 * FailConsole and WriteLine use it to end the run with exit code 1 when console output fails.
 */
#include "app/report.h"

#include <cstdio>
#include <cstdlib>

#include "os/console.h"
#include "os/module.h"
#include "os/text.h"

namespace app {

std::string FormatUncaughtReport(std::string_view kind, std::string_view module,
                                 std::uintptr_t offset, std::string_view message) {
  char location[9];
  // Only the low 32 bits of the offset are shown, as eight upper-case hex digits, and the buffer
  // holds exactly those eight plus the terminator; e.g. offset 0x1A2B gives 00001A2B.
  std::snprintf(location, sizeof location, "%08X", static_cast<unsigned>(offset & 0xFFFFFFFFu));
  std::string report = "Exception ";
  report.append(kind).append(" in module ").append(module).append(" at ");
  report.append(location).append(".\r\n").append(message);
  // An empty message gets no full stop of its own, and one that already ends in a full stop gets
  // no second one.
  if (!message.empty() && !message.ends_with('.')) report += '.';
  report += "\r\n\r\n";
  return report;
}

void ReportUncaught(std::string_view kind, std::string_view message, const void* raisedAt) {
  // An error with no raise site of its own is shown at offset 0 of the program.
  os::CodeLocation where = os::LocateCode(
      raisedAt != nullptr ? raisedAt : reinterpret_cast<const void*>(&ReportUncaught));
  // LocateCode is still given a code address inside this program so that the module name is the
  // program's; only the offset is cleared.
  if (raisedAt == nullptr) where.offset = 0;
  // Nowhere left to tell of a failing standard error.
  (void)os::WriteStandardError(
      os::ConvertAnsiToOem(FormatUncaughtReport(kind, where.moduleName, where.offset, message)));
}

void FailConsole(int error, const void* raisedAt) {
  ReportUncaught("EInOutError", "I/O error " + std::to_string(error), raisedAt);
  std::exit(1);
}

// Kept out of line so that the return address read below is the site in WriteLine's caller, which
// the report then shows as where the error was raised.
[[gnu::noinline]] void WriteLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (const int error = os::WriteStandardOutput(line)) {
    FailConsole(error, __builtin_extract_return_addr(__builtin_return_address(0)));
  }
}

}  // namespace app
