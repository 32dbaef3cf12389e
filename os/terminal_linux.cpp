#include <unistd.h>

#include "os/terminal.h"

namespace os {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace os
