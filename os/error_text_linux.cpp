#include "os/error_text.h"

#include <cerrno>

#include "os/files.h"

namespace os {

std::string PolishErrorText(int error) {
  switch (error) {
  case NotRegularFile:
    return "to nie jest zwykly plik";
  case ENOENT:
    return "nie ma takiego pliku";
  case EACCES:
  case EPERM:
    return "brak uprawnien";
  case EISDIR:
    return "to jest katalog";
  case ENOSPC:
    return "brak miejsca na urzadzeniu";
  default:
    return ErrorText(error);
  }
}

}  // namespace os
