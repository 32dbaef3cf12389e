#pragma once
// UUCP lock files as other serial tools leave them, and the processes they name.
#include <sys/types.h>

#include <functional>
#include <string>

namespace testing_support {

// The HDB format: the process id in ten characters, right-aligned, and a newline.
std::string HdbLock(pid_t pid);
void WriteLockFile(const std::string& path, pid_t pid);

// A process of the test's own that lives until the object goes, after
// doing `first` (which then holds what it took for as long).
class LiveProcess {
public:
  explicit LiveProcess(const std::function<void()>& first = {});
  ~LiveProcess();
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  pid_t Pid() const { return pid_; }

private:
  pid_t pid_;
};

// The id of a process that has ended: a lock naming it is stale.
pid_t EndedProcessId();

// A child of the test's that has ended and is not reaped until the object
// goes: it still answers kill(pid, 0).
class ZombieProcess {
public:
  ZombieProcess();
  ~ZombieProcess();
  ZombieProcess(const ZombieProcess&) = delete;
  ZombieProcess& operator=(const ZombieProcess&) = delete;

  pid_t Pid() const { return pid_; }

private:
  pid_t pid_;
};

// A lock file with any content, last changed secondsAgo.
void WriteLockText(const std::string& path, const std::string& text, int secondsAgo = 0);

// The folder as Debian's /run/lock is: sticky and writable for everyone.
void MakeShared(const std::string& folder);

}  // namespace testing_support
