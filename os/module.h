#pragma once
#include <cstdint>
#include <string>

namespace os {

struct CodeLocation {
  std::string moduleName;  // file name without its directory
  std::uintptr_t offset;   // from the module's load address
};

// Where a code address lies; the program's own module when nothing else
// claims it.
CodeLocation LocateCode(const void* address);

// The full path of the executable or library that holds the address, as the
// loader knows it; empty when none does.
std::string ModuleFilePath(const void* address);

}  // namespace os
