// The board's tty through the driver library's own listing, so that it is
// the node the library would open; looked at with stat, access and the
// locks, never opened (an open raises DTR and RTS).
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "driver/device_list.h"
#include "driver/udev_listing.h"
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

// By the tty layer's own judgement, so that the probe names a holder
// exactly where a run would be refused, and agrees with the records'
// FT_FLAGS_OPENED.
void FindHolder(BoardTty& tty) {
  const auto holder = os::tty::HolderOf(tty.node);
  if (!holder) return;
  tty.held = true;
  const bool inProcLocks = holder->seenIn == os::tty::PortHolder::SeenIn::ProcLocks;
  tty.holder = {holder->pid, holder->program, inProcLocks ? "/proc/locks" : holder->lockFile};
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
  FindHolder(tty);
  return tty;
}

}  // namespace probe
