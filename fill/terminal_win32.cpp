/*
 * Treats standard error as a terminal when GetConsoleMode accepts its handle.
 */
#include <windows.h>

#include "fill/terminal.h"

namespace fill {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace fill
