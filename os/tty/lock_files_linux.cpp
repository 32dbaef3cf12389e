#include "os/tty/lock_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace os::tty {
namespace {

// The lock files this process holds, with the process that took each, so
// that an exit that skips the close still removes them and a forked child's
// exit does not.
struct Held {
  std::mutex guard;
  std::vector<std::pair<std::string, pid_t>> files;
  ~Held() {
    for (const auto& [file, owner] : files) {
      if (owner == getpid()) unlink(file.c_str());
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

// A lock that cannot be read or makes no sense may be one being written
// right now: it counts as live.
Holder HolderOf(const std::string& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Holder::Nobody : Holder::Live;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return Holder::Live;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || (*end != '\n' && *end != '\0') || pid > INT_MAX) return Holder::Live;
  if (pid <= 0) return Holder::Dead;
  // Our own number in a lock we did not take is left from another process
  // whose number has come round again.
  if (pid == getpid()) return HeldByThisProcess(file) ? Holder::Live : Holder::Dead;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? Holder::Live : Holder::Dead;
}

enum class Taking { Taken, Refused, Unusable };

// The lock is written whole under a name of this process's own and linked
// into place, so no other tool ever reads a half-written one.
Taking TakeOne(const std::string& file) {
  static std::atomic<unsigned> serial = 0;
  const std::string draft = std::string(LockFolder) + "/LTMP." + std::to_string(getpid()) + "." +
                            std::to_string(++serial);
  const int fd = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Taking::Unusable;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
  close(fd);
  Taking taking = Taking::Unusable;
  // A dead holder's lock is removed once; a second one found in its place
  // belongs to a tool that got there first.
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (link(draft.c_str(), file.c_str()) == 0) {
      taking = Taking::Taken;
      break;
    }
    if (errno != EEXIST) break;
    const Holder holder = HolderOf(file);
    if (holder == Holder::Live) {
      taking = Taking::Refused;
      break;
    }
    if (holder == Holder::Dead) unlink(file.c_str());
    taking = Taking::Refused;
  }
  unlink(draft.c_str());
  return taking;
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
    unlink(file.c_str());
  }
  taken.clear();
}

bool LockFileHeld(const std::string& path) {
  const auto files = LockFilesOf(path);
  return std::any_of(files.begin(), files.end(),
                     [](const std::string& file) { return HolderOf(file) == Holder::Live; });
}

}  // namespace os::tty
