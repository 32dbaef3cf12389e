#pragma once
// Why a board's tty cannot be opened, found on this side of the driver
// library: D2XX has no status for a permission or a holder.
#include <cstdint>
#include <string>

#include "probe/facts.h"

namespace probe {

// Looks the board up as the driver library does and examines its tty
// without opening it. Not looked where this build cannot (Windows, or a
// Linux build without the driver library).
BoardTty ExamineBoardTty(const std::string& serialNumber);

// What stands between this process and opening the tty, the first found.
enum class TtyObstacle {
  None,
  BoardVanished,  // listed before a failed open, no longer after it
  NodeGone,
  // The tty is not open to this process's user, and:
  RefusedDespiteGroup,  // the session has the group that may read and write: an ACL or a
                        // security module refuses
  SessionNotYetInGroup,
  UserNotInGroup,
  GroupMayNotReadWrite,
  HeldByAnotherProgram,
};

TtyObstacle FindTtyObstacle(const BoardTty& tty);
// The obstacle as a clause such as "/dev/ttyUSB0 is not open to user alice
// (...): sudo adduser alice dialout, then log in again"; empty for None.
std::string TtyObstacleText(TtyObstacle obstacle, const BoardTty& tty);

// The report's line on the tty: "Board tty: /dev/ttyUSB0, owner root, ...";
// empty when not looked.
std::string DescribeBoardTty(const BoardTty& tty);

// As ls shows it: "crw-rw----".
std::string ModeText(std::uint32_t mode);

}  // namespace probe
