#pragma once
// UUCP lock files, the etiquette of minicom, cu and other serial tools:
// /run/lock/LCK..<name> holds the holder's process id as ten characters
// right-aligned and a newline (the HDB format). Used by the tty layer alone.
#include <optional>
#include <string>
#include <vector>

namespace os::tty {

constexpr char LockFolder[] = "/run/lock";

// The lock files of a port: under its own name and, for a symlink, under
// the name of the node it resolves to. None for a path that leads nowhere.
std::vector<std::string> LockFilesOf(const std::string& path);

// Takes every lock file of the port. EAGAIN, with none taken, when a live
// process holds one, or when what lies under a lock's name is no regular
// file; a dead holder's lock (an ended or zombie process, or content that is
// no process id and has not changed for seconds) is taken over. Where the
// folder is missing or not writable, or a dead holder's lock may not be
// replaced (another user's in a sticky folder), that lock is not taken, and
// that is no failure.
int TakeLockFiles(const std::string& path, std::vector<std::string>& taken);
// Only in the process that took them, and only those still holding its
// process id; a forked child leaves them alone.
void DropLockFiles(std::vector<std::string>& taken);

// The first of the port's lock files that holds it, as TakeLockFiles judges:
// a live process's (this one included), one being written, or anything but
// a regular file, which is never opened. pid is 0 where it names none.
struct HeldLock {
  std::string file;
  int pid = 0;
};
std::optional<HeldLock> HeldLockOf(const std::string& path);

}  // namespace os::tty
