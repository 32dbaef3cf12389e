#include <cerrno>
#include <cstring>

#include "os/error_text.h"

namespace os {

std::string ErrorText(int error) {
  switch (error) {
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
    return std::strerror(error);
  }
}

}  // namespace os
