#pragma once
#include <cstdint>
#include <string>

#include "os/library.h"

namespace os {

// The full path of the file the loader took for a library; empty when it
// cannot tell.
std::string LoadedLibraryPath(LibraryHandle library);

struct LoadFailure {
  std::uint32_t code = 0;     // the loader's error code, where it has codes
  std::string message;        // the loader's own words
  bool otherBitness = false;  // the file is a library built for the other word size
};

// Why the latest LoadSharedLibrary failed; valid only straight after it.
LoadFailure LastLoadFailure();

}  // namespace os
