#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/files.h"
#include "os/write_all.h"

namespace os {
namespace {

// Names taken by others, even as links planted in advance, are skipped.
constexpr int NameAttempts = 100;
std::atomic<unsigned> partialCount{0};

std::string PartialName(const std::string& path) {
  return path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(partialCount++);
}

// A device or FIFO would be swapped for a plain file, and a folder cannot be.
int CheckTarget(const std::string& path) {
  struct stat target {};
  if (stat(path.c_str(), &target) == 0) return S_ISREG(target.st_mode) ? 0 : NotRegularFile;
  return errno == ENOENT ? 0 : errno;
}

// The folder's entry for a renamed file reaches the disk with the folder.
int SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int failed = fsync(fd) != 0 ? errno : 0;
  close(fd);
  return failed;
}

int Replace(const std::string& path, std::string_view text, bool durable) {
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
    if (durable && failed == 0 && fsync(fd) != 0) failed = errno;
    if (close(fd) != 0 && failed == 0) failed = errno;
    if (failed == 0 && rename(partial.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
      unlink(partial.c_str());
      return failed;
    }
    return durable ? SyncFolderOf(path) : 0;
  }
  return EEXIST;
}

}  // namespace

int ReplaceFileWith(const std::string& path, std::string_view text) {
  return Replace(path, text, false);
}

int ReplaceFileDurably(const std::string& path, std::string_view text) {
  return Replace(path, text, true);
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

bool IsNoSuchFile(int code) { return code == ENOENT; }

std::string ErrorText(int code) {
  if (code == NotRegularFile) return "not a regular file";
  return std::strerror(code);
}

}  // namespace os
