#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/input_file.h"
#include "os/interrupt.h"

namespace os {
namespace {

InputRead Failed(InputFailure failure, int error = 0) { return {{}, failure, error}; }

// Reads one byte past the bound, so a longer input is told apart from one
// that ends exactly there, and nothing further.
InputRead ReadBounded(int fd, std::size_t bound) {
  InputRead read;
  char buffer[65536];
  while (read.text.size() <= bound) {
    const std::size_t wanted = std::min(sizeof buffer, bound + 1 - read.text.size());
    const ssize_t n = ::read(fd, buffer, wanted);
    if (n == 0) return read;
    if (n < 0) {
      if (errno != EINTR) return Failed(InputFailure::System, errno);
      if (Interrupted()) return Failed(InputFailure::Interrupted);
      continue;
    }
    read.text.append(buffer, static_cast<std::size_t>(n));
  }
  return Failed(InputFailure::TooLarge);
}

enum class Kinds { FileOrPipe, FileOnly, Any };

// A regular file's size says at once whether it is too large.
InputRead ReadKnown(int fd, std::size_t bound, Kinds kinds) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return Failed(InputFailure::System, errno);
  if (S_ISDIR(status.st_mode)) return Failed(InputFailure::System, EISDIR);
  if (S_ISREG(status.st_mode)) {
    if (static_cast<unsigned long long>(status.st_size) > bound) {
      return Failed(InputFailure::TooLarge);
    }
  } else if (kinds == Kinds::FileOnly ||
             (kinds == Kinds::FileOrPipe && !S_ISFIFO(status.st_mode))) {
    return Failed(InputFailure::NotAFile);
  }
  return ReadBounded(fd, bound);
}

InputRead ReadNamed(const std::string& path, std::size_t bound, Kinds kinds, bool waitForWriter) {
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (waitForWriter ? 0 : O_NONBLOCK));
  } while (fd < 0 && errno == EINTR && !Interrupted());
  if (fd < 0) {
    return errno == EINTR ? Failed(InputFailure::Interrupted) : Failed(InputFailure::System, errno);
  }
  // Regular files and pipes are read as usual from here on.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  InputRead read = ReadKnown(fd, bound, kinds);
  close(fd);
  return read;
}

}  // namespace

InputRead ReadInputFile(const std::string& path, std::size_t bound) {
  // A FIFO's open waits for its writer, as a pipe should; anything else is
  // opened without waiting, so a device that would block is only looked at.
  struct stat status {};
  const bool fifo = stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
  return ReadNamed(path, bound, Kinds::FileOrPipe, fifo);
}

InputRead ReadRegularFile(const std::string& path, std::size_t bound) {
  return ReadNamed(path, bound, Kinds::FileOnly, false);
}

// Standard input is whatever the caller was given, a terminal included.
InputRead ReadStandardInput(std::size_t bound) {
  return ReadKnown(STDIN_FILENO, bound, Kinds::Any);
}

}  // namespace os
