#include <windows.h>

#include "os/error_text.h"

namespace os {

std::string ErrorText(int error) {
  switch (static_cast<DWORD>(error)) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return "nie ma takiego pliku";
  case ERROR_ACCESS_DENIED:
    return "brak uprawnien";
  case ERROR_DIRECTORY:
    return "to jest katalog";
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return "brak miejsca na urzadzeniu";
  default:
    break;
  }
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) return "blad systemu " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace os
