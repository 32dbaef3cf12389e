#include "tests/support/lock_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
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

ZombieProcess::ZombieProcess() {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) _exit(0);
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    throw std::runtime_error("waitid");
  }
}

ZombieProcess::~ZombieProcess() { waitpid(pid_, nullptr, 0); }

void WriteLockText(const std::string& path, const std::string& text, int secondsAgo) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) throw std::runtime_error("cannot write " + path);
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec -= secondsAgo;
  const timespec times[2] = {now, now};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot date " + path);
  }
}

void MakeShared(const std::string& folder) {
  if (chmod(folder.c_str(), 01777) != 0) throw std::runtime_error("cannot share " + folder);
}

}  // namespace testing_support
