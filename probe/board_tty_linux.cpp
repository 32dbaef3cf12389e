// The board's tty through the driver library's own listing, so that it is
// the node the library would open; looked at with stat, access and the
// locks, never opened (an open raises DTR and RTS).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "driver/device_list.h"
#include "driver/udev_listing.h"
#include "os/tty/lock_files.h"
#include "os/tty/tty.h"
#include "probe/board_tty.h"

namespace probe {
namespace {

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? entry->gr_name : "gid " + std::to_string(gid);
}

bool SessionHas(gid_t gid) {
  if (getegid() == gid) return true;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Also when the user was added to the group after this session began.
bool DatabaseHas(uid_t uid, gid_t gid) {
  const passwd* entry = getpwuid(uid);
  if (entry == nullptr) return false;
  const std::string name = entry->pw_name;
  const gid_t primary = entry->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::string Program(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Opened as the tty layer reads lock files: a link or a FIFO planted in the
// shared folder is not followed or waited on.
bool ReadLockFile(const std::string& file, std::string& text) {
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  char buffer[32];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  text.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return true;
}

void FindHolder(const std::string& node, const struct stat& status, BoardTty& tty) {
  for (const std::string& file : os::tty::LockFilesOf(node)) {
    std::string text;
    if (!ReadLockFile(file, text)) continue;
    const auto pid = LockFilePid(text);
    // As the tty layer judges it: unreadable is someone writing it now.
    if (!pid) {
      tty.held = true;
      tty.holder = {0, "", file};
      return;
    }
    if (kill(*pid, 0) == 0 || errno == EPERM) {
      tty.held = true;
      tty.holder = {*pid, Program(*pid), file};
      return;
    }
  }
  std::ifstream locks("/proc/locks");
  const std::string text((std::istreambuf_iterator<char>(locks)), std::istreambuf_iterator<char>());
  const auto pid = ProcLocksPid(text, major(status.st_dev), minor(status.st_dev), status.st_ino);
  if (pid) {
    tty.held = true;
    tty.holder = {std::max(*pid, 0), *pid > 0 ? Program(*pid) : "", "/proc/locks"};
  }
}

}  // namespace

BoardTty ExamineBoardTty(const std::string& serialNumber) {
  BoardTty tty;
  auto ttys = driver::ListUsbTtys();
  if (!ttys) return tty;
  tty.looked = true;
  driver::SortForListing(*ttys);
  driver::LetterInterfaces(*ttys);
  const int found = driver::FirstMatch(*ttys, d2xx::FT_OPEN_BY_SERIAL_NUMBER, serialNumber);
  if (found < 0) return tty;
  tty.listed = true;
  tty.node = (*ttys)[static_cast<std::size_t>(found)].node;
  tty.user = UserName(getuid());

  struct stat status {};
  if (stat(tty.node.c_str(), &status) != 0) {
    tty.exists = errno != ENOENT && errno != ENOTDIR;
    return tty;
  }
  tty.exists = true;
  tty.mode = status.st_mode;
  tty.owner = UserName(status.st_uid);
  tty.group = GroupName(status.st_gid);
  tty.mayOpen = access(tty.node.c_str(), R_OK | W_OK) == 0;
  tty.sessionInGroup = SessionHas(status.st_gid);
  tty.userInGroup = DatabaseHas(getuid(), status.st_gid);
  FindHolder(tty.node, status, tty);
  // Whatever the tty layer itself counts as held, so that this agrees with
  // the records' FT_FLAGS_OPENED.
  tty.held = tty.held || os::tty::IsHeld(tty.node);
  return tty;
}

}  // namespace probe
