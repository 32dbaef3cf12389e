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

}  // namespace testing_support
