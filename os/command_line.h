#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace os {

using LeadByteTest = bool (*)(unsigned char);

// Splits a raw command line into words, program name included. Separators
// are the bytes 1 to 32; a double quote opens a stretch up to the next one;
// a pair of quotes that starts a word is skipped with the separators after
// it, so no word is ever empty. A NUL ends the line. A lead byte, as told by
// isLeadByte, takes the byte after it along whatever that byte is.
std::vector<std::string> SplitCommandLine(std::string_view line, LeadByteTest isLeadByte = nullptr);

// The arguments of this process after the program name, never empty ones.
std::vector<std::string> ProcessArguments(int argc, char** argv);

}  // namespace os
