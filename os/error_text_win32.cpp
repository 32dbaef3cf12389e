#include <windows.h>

#include "os/error_text.h"
#include "os/files.h"

namespace os {

std::string PolishErrorText(int error) {
  if (error == NotRegularFile) return "to nie jest zwykly plik";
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
  return ErrorText(error);
}

}  // namespace os
