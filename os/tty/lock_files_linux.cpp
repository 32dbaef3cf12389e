#include "os/tty/lock_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <utility>

namespace os::tty {
namespace {

void RemoveIfOurs(const std::string& file);

// The lock files this process holds, with the process that took each, so
// that an exit that skips the close still removes them and a forked child's
// exit does not.
struct Held {
  std::mutex guard;
  std::vector<std::pair<std::string, pid_t>> files;
  ~Held() {
    for (const auto& [file, owner] : files) {
      if (owner == getpid()) RemoveIfOurs(file);
    }
  }
};

Held& HeldHere() {
  static Held held;
  return held;
}

bool HeldByThisProcess(const std::string& file) {
  Held& held = HeldHere();
  const std::lock_guard hold(held.guard);
  return std::find(held.files.begin(), held.files.end(), std::pair(file, getpid())) !=
         held.files.end();
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a chain of symlinks ends; empty when it leads nowhere. Only the
// node's own name matters, so the folders on the way need not be resolved.
std::string NodeOf(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0) return "";
    if (!S_ISLNK(entry.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    const std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (next.starts_with('/') || slash == std::string::npos) {
      path = next;
    } else {
      path.resize(slash + 1);
      path += next;
    }
  }
  return "";
}

enum class Holder { Nobody, Live, Dead };

// Live with the holder's number, 0 where the lock names none.
struct Judgement {
  Holder holder;
  int pid = 0;
};

// How long a lock that makes no sense may stay unchanged before it counts as
// abandoned: a tool writing its lock needs milliseconds, so one that has not
// changed for this long is nobody's work in progress.
constexpr auto UnparsableLockAge = std::chrono::seconds(5);

// A process that has ended but is not yet reaped still answers kill(pid, 0);
// /proc shows it as Z (or X while it goes).
bool ProcessLives(pid_t pid) {
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // no /proc to ask: kill's word stands
  const std::size_t name = line.rfind(')');
  if (name == std::string::npos || name + 2 >= line.size()) return true;
  const char state = line[name + 2];
  return state != 'Z' && state != 'X';
}

bool OldEnough(const struct stat& status) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::seconds(status.st_mtim.tv_sec) +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - changed >= UnparsableLockAge;
}

// Judges an open lock. Anything but a regular file is some other user's
// trap or mistake and counts as live: nothing of it is read or removed.
Judgement Judge(int fd, const std::string& file) {
  constexpr Judgement live{Holder::Live};
  constexpr Judgement dead{Holder::Dead};
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return live;
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n < 0) return live;
  char* end = nullptr;
  errno = 0;
  const long pid = n == 0 ? 0 : std::strtol(text, &end, 10);
  const bool parsed = n > 0 && end != text && (*end == '\n' || *end == '\0') &&
                      end - text == n - (*end == '\n' ? 1 : 0) && errno == 0 && pid <= INT_MAX;
  // Another tool may be writing it right now, but not for seconds.
  if (!parsed) return OldEnough(status) ? dead : live;
  if (pid <= 0) return dead;
  const Judgement holder{Holder::Live, static_cast<int>(pid)};
  // Our own number in a lock we did not take is left from another process
  // whose number has come round again.
  if (pid == getpid()) return HeldByThisProcess(file) ? holder : dead;
  return ProcessLives(static_cast<pid_t>(pid)) ? holder : dead;
}

// Never blocks and never follows a link: a FIFO or a symlink planted under
// the lock's name must not hold a run or lead it elsewhere, and a device
// node is not even opened (an open may raise a tty's modem lines). Anything
// but a regular file fails with EEXIST, as a live holder's lock.
int OpenLock(const std::string& file) {
  struct stat entry {};
  if (lstat(file.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  return open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

Judgement Judge(const std::string& file) {
  const int fd = OpenLock(file);
  if (fd < 0) return {errno == ENOENT ? Holder::Nobody : Holder::Live};
  const Judgement judgement = Judge(fd, file);
  close(fd);
  return judgement;
}

// Whether the name still leads to the open file.
bool StillNamed(int fd, const std::string& file) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && lstat(file.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Whether the file, as open, holds this process's number.
bool HoldsOurNumber(int fd) {
  struct stat status {};
  char text[32] = {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      pread(fd, text, sizeof text - 1, 0) <= 0) {
    return false;
  }
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && (*end == '\n' || *end == '\0') && pid == getpid();
}

// A lock this process wrote, as it wrote it, under a name of its own.
struct Draft {
  std::string path;
  bool made = false;
  ~Draft() {
    if (made) unlink(path.c_str());
  }
};

bool Make(Draft& draft) {
  if (draft.made) return true;
  static std::atomic<unsigned> serial = 0;
  draft.path = std::string(LockFolder) + "/LTMP." + std::to_string(getpid()) + "." +
               std::to_string(++serial);
  const int fd =
      open(draft.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  draft.made = true;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
  return close(fd) == 0 && written;
}

enum class Taking { Taken, Refused, Unusable };

// The existing lock is judged before anything is written, so a live holder
// refuses even where this process could not take a lock of its own. The
// lock is written whole under a name of this process's own and put in place
// by link (where none is) or rename (over a dead holder's), so no other tool
// ever reads a half-written one. A takeover happens under a flock on the
// dead lock, checked to be still in place, so of two runs taking over one
// lock only one wins and the other then sees the winner's.
Taking TakeOne(const std::string& file) {
  Draft draft;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = OpenLock(file);
    if (fd < 0) {
      if (errno != ENOENT) return Taking::Refused;
      if (!Make(draft)) return Taking::Unusable;
      if (link(draft.path.c_str(), file.c_str()) == 0) return Taking::Taken;
      if (errno == EEXIST) continue;
      return Taking::Unusable;
    }
    Taking taking = Taking::Refused;
    bool again = false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Another run is taking it over this moment, or a tool holds it.
    } else if (!StillNamed(fd, file)) {
      again = true;
    } else if (Judge(fd, file).holder == Holder::Dead) {
      // Where the rename is refused, the lock is another user's in a sticky
      // folder: it protects no one, and this run cannot replace it.
      const bool replaced = Make(draft) && rename(draft.path.c_str(), file.c_str()) == 0;
      draft.made = draft.made && !replaced;
      taking = replaced ? Taking::Taken : Taking::Unusable;
    }
    close(fd);
    if (!again) return taking;
  }
  return Taking::Refused;
}

// Removes the lock only while it still holds this process's number, under
// the same flock a takeover uses: one that another tool has taken over since
// stays.
void RemoveIfOurs(const std::string& file) {
  const int fd = OpenLock(file);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, file) && HoldsOurNumber(fd)) {
    unlink(file.c_str());
  }
  close(fd);
}

}  // namespace

std::vector<std::string> LockFilesOf(const std::string& path) {
  const std::string node = NodeOf(path);
  if (node.empty()) return {};
  const std::string prefix = std::string(LockFolder) + "/LCK..";
  std::vector<std::string> files{prefix + BaseName(node)};
  const std::string own = prefix + BaseName(path);
  if (own != files.front()) files.push_back(own);
  return files;
}

int TakeLockFiles(const std::string& path, std::vector<std::string>& taken) {
  for (const std::string& file : LockFilesOf(path)) {
    const Taking taking = TakeOne(file);
    if (taking == Taking::Unusable) continue;
    if (taking == Taking::Refused) {
      DropLockFiles(taken);
      return EAGAIN;
    }
    taken.push_back(file);
    Held& held = HeldHere();
    const std::lock_guard hold(held.guard);
    held.files.emplace_back(file, getpid());
  }
  return 0;
}

void DropLockFiles(std::vector<std::string>& taken) {
  Held& held = HeldHere();
  const std::lock_guard hold(held.guard);
  for (const std::string& file : taken) {
    const auto mine = std::find(held.files.begin(), held.files.end(), std::pair(file, getpid()));
    if (mine == held.files.end()) continue;
    held.files.erase(mine);
    RemoveIfOurs(file);
  }
  taken.clear();
}

std::optional<HeldLock> HeldLockOf(const std::string& path) {
  for (const std::string& file : LockFilesOf(path)) {
    const Judgement judgement = Judge(file);
    if (judgement.holder == Holder::Live) return HeldLock{file, judgement.pid};
  }
  return std::nullopt;
}

}  // namespace os::tty
