#include <windows.h>

#include "os/module.h"

namespace os {
namespace {

HMODULE ModuleHolding(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

std::string FileNameOf(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length);
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  HMODULE module = ModuleHolding(address);
  if (module == nullptr) module = GetModuleHandleA(nullptr);
  std::string name = FileNameOf(module);
  const auto separator = name.find_last_of("\\/");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  return {name,
          reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module)};
}

std::string ModuleFilePath(const void* address) {
  HMODULE module = ModuleHolding(address);
  return module != nullptr ? FileNameOf(module) : "";
}

}  // namespace os
