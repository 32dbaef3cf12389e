#include <windows.h>

#include "os/console.h"

namespace os {
namespace {

// WriteFile on the standard handles: bytes go out as they are, so a line
// ends in exactly the CR LF the program wrote, and nothing waits in a buffer.
int WriteAll(DWORD which, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return static_cast<int>(GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace

void PrepareConsole() {}

int WriteStandardOutput(std::string_view bytes) { return WriteAll(STD_OUTPUT_HANDLE, bytes); }

int WriteStandardError(std::string_view bytes) { return WriteAll(STD_ERROR_HANDLE, bytes); }

int AppendStandardErrorTo(const std::string& path) {
  // Each write goes to the file's end as one, and a reader may open it.
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  return SetStdHandle(STD_ERROR_HANDLE, file) ? 0 : static_cast<int>(GetLastError());
}

int SkipStandardInputLine() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadFile(input, &c, 1, &got, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : static_cast<int>(error);
    }
    if (got == 0 || c == '\n') return 0;
  }
}

}  // namespace os
