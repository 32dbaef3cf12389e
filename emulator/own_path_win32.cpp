/*
 * Asks Windows which module holds this function's address, without adding a reference, and returns
 * that module's file name.
 */
#include <windows.h>

#include "emulator/own_path.h"

namespace emulator {

std::string OwnModulePath() {
  HMODULE module = nullptr;
  // If this lookup fails, module stays null and GetModuleFileNameA names the program's executable
  // instead.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&OwnModulePath), &module);
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length);
}

}  // namespace emulator
