#include <windows.h>

#include "os/library.h"

namespace os {

LibraryHandle LoadSharedLibrary(const char* fileName) {
  return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

LibrarySymbol FindLibrarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<LibrarySymbol>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace os
