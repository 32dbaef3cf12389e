#include <windows.h>

#include <atomic>

#include "os/files.h"

namespace os {
namespace {

// Names taken by others, even as links planted in advance, are skipped.
constexpr int NameAttempts = 100;
std::atomic<unsigned> partialCount{0};

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string PartialName(const std::string& path) {
  return path + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(partialCount++);
}

int WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      return static_cast<int>(GetLastError());
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

// Followed through any link: NUL, a COM port or a pipe would be swapped for a
// plain file, and a folder cannot be.
int CheckTarget(const std::string& path) {
  HANDLE target = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool onDisk = GetFileType(target) == FILE_TYPE_DISK &&
                      GetFileInformationByHandle(target, &information) &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(target);
  return onDisk ? 0 : NotRegularFile;
}

bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  return known;
}

int Replace(const std::string& path, std::string_view text, bool durable) {
  if (const int refused = CheckTarget(path); refused != 0) return refused;
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    const std::string partial = PartialName(path);
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return static_cast<int>(error);
    }
    int failed = WriteAll(file, text);
    if (durable && failed == 0 && !FlushFileBuffers(file)) {
      failed = static_cast<int>(GetLastError());
    }
    if (!CloseHandle(file) && failed == 0) failed = static_cast<int>(GetLastError());
    // A plain rename keeps an existing file here; this replaces it.
    if (failed == 0 && !MoveFileExA(partial.c_str(), path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      failed = static_cast<int>(GetLastError());
    }
    if (failed != 0) DeleteFileA(partial.c_str());
    return failed;
  }
  return ERROR_FILE_EXISTS;
}

}  // namespace

int ReplaceFileWith(const std::string& path, std::string_view text) {
  return Replace(path, text, false);
}

// MOVEFILE_WRITE_THROUGH returns once the rename is on the disk.
int ReplaceFileDurably(const std::string& path, std::string_view text) {
  return Replace(path, text, true);
}

bool SameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return Identify(first, one) && Identify(second, other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool IsSpecialFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

bool IsNoSuchFile(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::string ErrorText(int code) {
  if (code == NotRegularFile) return "not a regular file";
  char text[512] = {};
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(code) : words;
}

}  // namespace os
