/*
 * Reports whether standard error is a terminal, using POSIX isatty.
 */
#include <unistd.h>

#include "fill/terminal.h"

namespace fill {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace fill
