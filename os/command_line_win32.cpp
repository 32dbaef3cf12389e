#include <windows.h>

#include "os/command_line.h"

namespace os {
namespace {

bool IsAnsiLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

}  // namespace

// The raw command line, split by the program's own rules; argv is not used.
std::vector<std::string> ProcessArguments(int, char**) {
  std::vector<std::string> words = SplitCommandLine(GetCommandLineA(), IsAnsiLeadByte);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

}  // namespace os
