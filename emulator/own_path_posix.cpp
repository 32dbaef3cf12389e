/*
 * Finds the file of the module holding this code by passing one of its functions to dladdr, or
 * gives "" on failure.
 */
#include <dlfcn.h>

#include "emulator/own_path.h"

namespace emulator {

std::string OwnModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&OwnModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  return info.dli_fname;
}

}  // namespace emulator
