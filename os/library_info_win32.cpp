#include <windows.h>

#include "os/library_info.h"

namespace os {

std::string LoadedLibraryPath(LibraryHandle library) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, MAX_PATH);
  return std::string(path, length);
}

LoadFailure LastLoadFailure() {
  LoadFailure failure;
  failure.code = GetLastError();
  char text[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, failure.code, 0, text, sizeof text, nullptr);
  failure.message.assign(text, length);
  while (!failure.message.empty() &&
         (failure.message.back() == '\n' || failure.message.back() == '\r' ||
          failure.message.back() == ' ')) {
    failure.message.pop_back();
  }
  failure.otherBitness = failure.code == ERROR_BAD_EXE_FORMAT;
  return failure;
}

}  // namespace os
