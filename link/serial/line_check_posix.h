#pragma once
// POSIX only: the check that a device kept the line it was given.
#include <termios.h>

namespace serial::native {

// Speed, character size, parity and stop bits as asked.
bool LineTook(const termios& asked, const termios& granted);

}  // namespace serial::native
