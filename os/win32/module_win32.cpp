/*
 * Turns a code address into the bare file name of the module holding it and the address's offset
 * from that module's load address.
 */
#include <windows.h>

#include "os/module.h"

namespace os {

CodeLocation LocateCode(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    // An address that no module claims is measured from the executable's own base instead.
    module = GetModuleHandleA(nullptr);
  }
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  std::string name(path, length);
  const auto separator = name.find_last_of("\\/");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  return {name, reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)};
}

}  // namespace os
