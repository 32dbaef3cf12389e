#include <windows.h>

#include <algorithm>

#include "os/input_file.h"

namespace os {
namespace {

InputRead Failed(InputFailure failure, int error = 0) { return {{}, failure, error}; }

int LastError() { return static_cast<int>(GetLastError()); }

// Reads one byte past the bound, so a longer input is told apart from one
// that ends exactly there, and nothing further.
InputRead ReadBounded(HANDLE handle, std::size_t bound) {
  InputRead read;
  char buffer[65536];
  while (read.text.size() <= bound) {
    const std::size_t wanted = std::min(sizeof buffer, bound + 1 - read.text.size());
    DWORD n = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(wanted), &n, nullptr)) {
      const int error = LastError();
      // The writer of a pipe has closed it: that is its end.
      if (error == ERROR_BROKEN_PIPE) return read;
      return Failed(InputFailure::System, error);
    }
    if (n == 0) return read;
    read.text.append(buffer, n);
  }
  return Failed(InputFailure::TooLarge);
}

enum class Kinds { FileOrPipe, FileOnly, Any };

InputRead ReadKnown(HANDLE handle, std::size_t bound, Kinds kinds) {
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_DISK) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) return Failed(InputFailure::System, LastError());
    if (static_cast<unsigned long long>(size.QuadPart) > bound) {
      return Failed(InputFailure::TooLarge);
    }
  } else if (kinds == Kinds::FileOnly || (kinds == Kinds::FileOrPipe && type != FILE_TYPE_PIPE)) {
    return Failed(InputFailure::NotAFile);
  }
  return ReadBounded(handle, bound);
}

InputRead ReadNamed(const std::string& path, std::size_t bound, Kinds kinds) {
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    // A folder cannot be opened for reading: say what it is.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failed(InputFailure::System, ERROR_DIRECTORY);
    }
    return Failed(InputFailure::System, error);
  }
  InputRead read = ReadKnown(handle, bound, kinds);
  CloseHandle(handle);
  return read;
}

}  // namespace

InputRead ReadInputFile(const std::string& path, std::size_t bound) {
  return ReadNamed(path, bound, Kinds::FileOrPipe);
}

InputRead ReadRegularFile(const std::string& path, std::size_t bound) {
  return ReadNamed(path, bound, Kinds::FileOnly);
}

InputRead ReadStandardInput(std::size_t bound) {
  return ReadKnown(GetStdHandle(STD_INPUT_HANDLE), bound, Kinds::Any);
}

}  // namespace os
