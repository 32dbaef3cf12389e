#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "os/module.h"

namespace os {
namespace {

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Linux-only: /proc/self/exe names the program's file whatever argv[0] says.
std::string ProgramFileName() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? BaseName(std::string(path, static_cast<std::size_t>(n))) : "tablica";
}

}  // namespace

CodeLocation LocateCode(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return {ProgramFileName(), reinterpret_cast<std::uintptr_t>(address)};
  }
  const auto offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // For the program itself the loader reports argv[0], which a caller chooses.
  Dl_info own{};
  const bool inProgram = dladdr(reinterpret_cast<const void*>(&LocateCode), &own) != 0 &&
                         own.dli_fbase == info.dli_fbase;
  std::string name = inProgram || info.dli_fname == nullptr ? "" : BaseName(info.dli_fname);
  if (name.empty()) name = ProgramFileName();
  return {name, offset};
}

std::string ModuleFilePath(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

}  // namespace os
