#include "agent/shown_serial.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "os/files.h"
#include "os/input_file.h"

namespace agent {
namespace {

std::string FileIn(const std::string& folder) {
  return folder + "/" + std::string(ShownSerialName);
}

}  // namespace

std::optional<std::uint64_t> ParseShownSerial(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  std::uint64_t serial = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), serial);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return serial;
}

ShownSerialReading LoadShownSerial(const std::string& folder) {
  struct stat status {};
  if (stat(folder.c_str(), &status) != 0)
    return {std::nullopt, folder + ": " + std::strerror(errno)};
  if (!S_ISDIR(status.st_mode)) return {std::nullopt, folder + ": not a folder"};
  const std::string file = FileIn(folder);
  // Written by this program alone, a line of digits.
  const os::InputRead read = os::ReadRegularFile(file, 64);
  switch (read.failure) {
  case os::InputFailure::None:
    break;
  case os::InputFailure::System:
    if (os::IsNoSuchFile(read.error)) return {};
    return {std::nullopt, file + ": " + os::ErrorText(read.error)};
  case os::InputFailure::NotAFile:
    return {std::nullopt, file + ": not a regular file"};
  case os::InputFailure::TooLarge:
  case os::InputFailure::Interrupted:
    return {std::nullopt, file + ": not a serial the agent wrote; remove it to forget the stamp"};
  }
  const std::optional<std::uint64_t> serial = ParseShownSerial(read.text);
  if (!serial) {
    return {std::nullopt, file + ": not a serial the agent wrote; remove it to forget the stamp"};
  }
  return {serial, {}};
}

std::string RecordShownSerial(const std::string& folder, std::uint64_t serial) {
  const std::string file = FileIn(folder);
  const int failed = os::ReplaceFileDurably(file, std::to_string(serial) + "\n");
  return failed == 0 ? std::string() : file + ": " + os::ErrorText(failed);
}

}  // namespace agent
