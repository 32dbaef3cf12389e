#pragma once
#include <string>

namespace emulator {

// The file of the module (library or program) that holds this code.
std::string OwnModulePath();

}  // namespace emulator
