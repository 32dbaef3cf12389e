#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/files.h"

namespace os {
namespace {

// Names taken by others, even as links planted in advance, are skipped.
constexpr int NameAttempts = 100;
std::atomic<unsigned> partialCount{0};

std::string PartialName(const std::string& path) {
  return path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(partialCount++);
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// A device or FIFO would be swapped for a plain file, and a folder cannot be.
int CheckTarget(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) == 0) return S_ISREG(target.st_mode) ? 0 : NotRegularFile;
  return errno == ENOENT ? 0 : errno;
}

}  // namespace

int ReplaceFileWith(const std::string& path, std::string_view text) {
  if (const int refused = CheckTarget(path); refused != 0) return refused;
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    const std::string partial = PartialName(path);
    const int fd =
        open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return errno;
    }
    int failed = WriteAll(fd, text);
    if (close(fd) != 0 && failed == 0) failed = errno;
    if (failed == 0 && rename(partial.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) unlink(partial.c_str());
    return failed;
  }
  return EEXIST;
}

bool SameFile(const std::string& first, const std::string& second) {
  struct stat one {};
  struct stat other {};
  return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool IsSpecialFile(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::string ErrorText(int code) {
  if (code == NotRegularFile) return "not a regular file";
  return std::strerror(code);
}

}  // namespace os
