#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>

#include "os/library_info.h"

namespace os {

std::string LoadedLibraryPath(LibraryHandle library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return "";
  }
  // The loader keeps the name as it found it, relative when the search path was.
  char full[PATH_MAX];
  return realpath(map->l_name, full) != nullptr ? full : map->l_name;
}

LoadFailure LastLoadFailure() {
  const char* message = dlerror();
  LoadFailure failure;
  failure.message = message != nullptr ? message : "";
  failure.otherBitness = failure.message.find("wrong ELF class") != std::string::npos;
  return failure;
}

}  // namespace os
