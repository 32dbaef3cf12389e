#include <dlfcn.h>

#include "os/library.h"

namespace os {

LibraryHandle LoadSharedLibrary(const char* fileName) {
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

LibrarySymbol FindLibrarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<LibrarySymbol>(dlsym(library, name));
}

void FreeSharedLibrary(LibraryHandle library) { dlclose(library); }

}  // namespace os
