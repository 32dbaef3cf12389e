#include "probe/board_tty.h"

namespace probe {
namespace {

std::string Permission(const BoardTty& tty) {
  std::string text = tty.node + " is not open to user " + tty.user + " (owner " + tty.owner +
                     ", group " + tty.group + ", " + ModeText(tty.mode) + ")";
  const bool groupMay = (tty.mode & 060) == 060;
  // Read and write by the group, and the process has it: an ACL or a
  // security module refuses, of which the mode tells nothing.
  if (groupMay && tty.sessionInGroup) return text;
  if (groupMay && tty.userInGroup) {
    return text + ": the user is in group " + tty.group +
           ", but this session is not yet; log in again";
  }
  if (groupMay)
    return text + ": sudo adduser " + tty.user + " " + tty.group + ", then log in again";
  return text + ": its group may not read and write it; a udev rule can give it to a group of the "
                "user's (tablica(1))";
}

std::string HeldBy(const BoardTty& tty) {
  std::string text = "held by another program";
  if (tty.holder.pid > 0) {
    text += ": " + (tty.holder.program.empty() ? "" : tty.holder.program + ", ") + "process " +
            std::to_string(tty.holder.pid);
  }
  if (tty.holder.seenIn == "/proc/locks") {
    text += " (a lock in /proc/locks)";
  } else if (!tty.holder.seenIn.empty()) {
    text += " (its lock file " + tty.holder.seenIn + ")";
  }
  return text;
}

}  // namespace

std::string TtyObstacle(const BoardTty& tty) {
  if (!tty.looked) return "";
  if (tty.vanished) {
    return "the board is gone: it was listed as " + tty.node +
           ", and no USB tty has its serial number any more";
  }
  if (!tty.listed) return "";
  if (!tty.exists) return "the board is gone: " + tty.node + " no longer exists";
  if (!tty.mayOpen) return Permission(tty);
  if (tty.held) return tty.node + " is " + HeldBy(tty);
  return "";
}

std::string DescribeBoardTty(const BoardTty& tty) {
  if (!tty.looked) return "";
  std::string text = "Board tty: ";
  if (!tty.listed) return text + "no USB tty of this machine has the board's serial number\n";
  text += tty.node;
  if (tty.vanished) return text + ", gone since the listing\n";
  if (!tty.exists) return text + ", which does not exist\n";
  text += ", owner " + tty.owner + ", group " + tty.group + ", " + ModeText(tty.mode) + "; user " +
          tty.user + (tty.mayOpen ? " may" : " may not") + " read and write it; ";
  if (!tty.held) return text + "no lock holds it\n";
  return text + HeldBy(tty) + "\n";
}

std::string ModeText(std::uint32_t mode) {
  char type = '?';
  switch (mode & 0170000) {
  case 0020000:
    type = 'c';
    break;
  case 0060000:
    type = 'b';
    break;
  case 0040000:
    type = 'd';
    break;
  case 0100000:
    type = '-';
    break;
  case 0120000:
    type = 'l';
    break;
  case 0010000:
    type = 'p';
    break;
  case 0140000:
    type = 's';
    break;
  default:
    break;
  }
  std::string text(1, type);
  for (int shift = 6; shift >= 0; shift -= 3) {
    text += (mode >> shift & 4) != 0 ? 'r' : '-';
    text += (mode >> shift & 2) != 0 ? 'w' : '-';
    text += (mode >> shift & 1) != 0 ? 'x' : '-';
  }
  return text;
}

}  // namespace probe
