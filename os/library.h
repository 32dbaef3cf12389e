#pragma once

namespace os {

using LibraryHandle = void*;
using LibrarySymbol = void (*)();

// nullptr when the loader cannot find or refuses the library.
LibraryHandle LoadSharedLibrary(const char* fileName);
// nullptr when the library does not export the name.
LibrarySymbol FindLibrarySymbol(LibraryHandle library, const char* name);
void FreeSharedLibrary(LibraryHandle library);

}  // namespace os
