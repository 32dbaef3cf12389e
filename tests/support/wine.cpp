#include "tests/support/wine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace testing_support {

namespace {

bool StartsWithEnabled(const char* file) {
  std::ifstream in(file);
  std::string line;
  return std::getline(in, line) && line == "enabled";
}

}  // namespace

Runs32Bit How32BitWineRuns(const std::string& wine64) {
  const std::string loader = (std::filesystem::path(wine64).parent_path() / "wine").string();
  const pid_t child = fork();
  if (child == 0) {
    execl(loader.c_str(), loader.c_str(), "--version", static_cast<char*>(nullptr));
    _exit(errno == ENOEXEC ? 126 : 127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A missing loader is no reason to skip: the x86 cases then fail.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) return Runs32Bit::Not;
  // A registered handler takes 32-bit ELF files before the kernel's own loader.
  if (StartsWithEnabled("/proc/sys/fs/binfmt_misc/status") &&
      StartsWithEnabled("/proc/sys/fs/binfmt_misc/qemu-i386")) {
    return Runs32Bit::UnderQemu;
  }
  return Runs32Bit::Natively;
}

Invocation WineRun(const std::string& wine64, const std::string& prefix, const std::string& exe,
                   const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment) {
  Invocation run;
  run.executable = wine64;
  run.arguments = {exe};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  run.privateDev = false;
  run.environment = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
  run.environment.insert(run.environment.end(), environment.begin(), environment.end());
  return run;
}

}  // namespace testing_support
