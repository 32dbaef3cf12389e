/*
 * Turns what was found about a board's tty into one obstacle, ranked from the board vanishing
 * through a missing node and permissions to another program's hold, and into sentences for each
 * obstacle and for a full description. FindTtyObstacle picks the obstacle and TtyObstacleText
 * words it, while DescribeBoardTty reports every finding whatever the obstacle. Both reuse the
 * shared refusal and holder phrases and ModeText's ls-style mode string.
 */
#include "probe/board_tty.h"

#include "probe/wording.h"

namespace probe {
namespace {

std::string Refusal(const BoardTty& tty) {
  return tty.node + " is not open to user " + tty.user + " (owner " + tty.owner + ", group " +
         tty.group + ", " + ModeText(tty.mode) + ")";
}

std::string HeldBy(const BoardTty& tty) {
  std::string text = "held by another program";
  // A pid of 0 means the lock named no process, so only the general phrase stays.
  if (tty.holder.pid > 0) {
    // The program's name is whatever it set itself: escaped, as a device's description is.
    text += ": " + (tty.holder.program.empty() ? "" : Escaped(tty.holder.program) + ", ") +
            "process " + std::to_string(tty.holder.pid);
  }
  // seenIn holds either the literal "/proc/locks" or a lock file's path; when it is empty, nothing
  // is added.
  if (tty.holder.seenIn == "/proc/locks") {
    text += " (a lock in /proc/locks)";
  } else if (!tty.holder.seenIn.empty()) {
    text += " (its lock file " + tty.holder.seenIn + ")";
  }
  return text;
}

}  // namespace

TtyObstacle FindTtyObstacle(const BoardTty& tty) {
  // The checks run in order of precedence: a look never made or a board never listed reports
  // nothing, and a vanished board outranks every later check.
  if (!tty.looked) return TtyObstacle::None;
  if (tty.vanished) return TtyObstacle::BoardVanished;
  if (!tty.listed) return TtyObstacle::None;
  if (!tty.exists) return TtyObstacle::NodeGone;
  if (!tty.mayOpen) {
    // Mask 060 needs both the group read and write bits: mode 0660 passes and 0640 does not, so
    // the user's group membership only matters when the group could open the node.
    const bool groupMay = (tty.mode & 060) == 060;
    if (groupMay && tty.sessionInGroup) return TtyObstacle::RefusedDespiteGroup;
    if (groupMay && tty.userInGroup) return TtyObstacle::SessionNotYetInGroup;
    if (groupMay) return TtyObstacle::UserNotInGroup;
    return TtyObstacle::GroupMayNotReadWrite;
  }
  if (tty.held) return TtyObstacle::HeldByAnotherProgram;
  return TtyObstacle::None;
}

std::string TtyObstacleText(TtyObstacle obstacle, const BoardTty& tty) {
  switch (obstacle) {
  case TtyObstacle::None:
    return "";
  case TtyObstacle::BoardVanished:
    return "the board is gone: it was listed as " + tty.node +
           ", and no USB tty has its serial number any more";
  case TtyObstacle::NodeGone:
    return "the board is gone: " + tty.node + " no longer exists";
  case TtyObstacle::RefusedDespiteGroup:
    return Refusal(tty);
  case TtyObstacle::SessionNotYetInGroup:
    return Refusal(tty) + ": the user is in group " + tty.group +
           ", but this session is not yet; log in again";
  case TtyObstacle::UserNotInGroup:
    return Refusal(tty) + ": sudo adduser " + tty.user + " " + tty.group + ", then log in again";
  case TtyObstacle::GroupMayNotReadWrite:
    return Refusal(tty) + ": its group may not read and write it; a udev rule can give it to a "
                          "group of the user's (tablica(1))";
  case TtyObstacle::HeldByAnotherProgram:
    return tty.node + " is " + HeldBy(tty);
  }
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
  // Masks the file type bits, as S_IFMT does, to get ls's type letter; an unknown type shows '?'.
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
  // Shifts of 6, 3 and 0 walk the owner, group and other triplets; permission bits 0620 give
  // rw--w----.
  for (int shift = 6; shift >= 0; shift -= 3) {
    text += (mode >> shift & 4) != 0 ? 'r' : '-';
    text += (mode >> shift & 2) != 0 ? 'w' : '-';
    text += (mode >> shift & 1) != 0 ? 'x' : '-';
  }
  return text;
}

}  // namespace probe
