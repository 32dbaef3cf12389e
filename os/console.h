#pragma once
#include <string>
#include <string_view>

namespace os {

// Called once before anything is written, so that a failing write is an
// error code and not a signal.
void PrepareConsole();

// Each returns 0 or the platform's error code.
int WriteStandardOutput(std::string_view bytes);
int WriteStandardError(std::string_view bytes);

// From now on standard error is appended to the file, made if missing:
// the log of a program that has no console. Returns 0 or the platform's
// error code.
int AppendStandardErrorTo(const std::string& path);

// Reads and drops one line; end of input counts as a line.
int SkipStandardInputLine();

}  // namespace os
