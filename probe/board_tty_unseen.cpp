// Builds without the Linux driver library's listing (Windows, or Linux
// without libudev) cannot tell which tty a record stands for.
#include "probe/board_tty.h"

namespace probe {

BoardTty ExamineBoardTty(const std::string&) { return {}; }

}  // namespace probe
