#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "os/console.h"
#include "os/write_all.h"

namespace os {

void PrepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

int WriteStandardOutput(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes); }

int WriteStandardError(std::string_view bytes) { return WriteAll(STDERR_FILENO, bytes); }

int AppendStandardErrorTo(const std::string& path) {
  const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (file < 0) return errno;
  const int error = dup2(file, STDERR_FILENO) < 0 ? errno : 0;
  close(file);
  return error;
}

int SkipStandardInputLine() {
  // One byte at a time, so nothing after the line is taken from a shared input.
  for (;;) {
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (c == '\n') return 0;
  }
}

}  // namespace os
