#include "tests/support/lock_files.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testing_support {

std::string HdbLock(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

void WriteLockFile(const std::string& path, pid_t pid) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << HdbLock(pid);
  if (!file) throw std::runtime_error("cannot write " + path);
}

LiveProcess::LiveProcess(const std::function<void()>& first) {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    close(ready[0]);
    if (first) first();
    (void)!write(ready[1], "", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char done = 0;
  (void)!read(ready[0], &done, 1);
  close(ready[0]);
}

LiveProcess::~LiveProcess() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

pid_t EndedProcessId() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace testing_support
