#pragma once
// A whole input read into memory, bounded: a regular file or a pipe by name,
// or standard input. A device named as a file could be endless or block
// forever, so it is refused before anything is read from it.
#include <cstddef>
#include <string>

namespace os {

enum class InputFailure {
  None,
  System,       // error holds the system's code
  NotAFile,     // a device or the like: neither a regular file nor a pipe
  TooLarge,     // more than the bound; nothing after the bound was read
  Interrupted,  // os::Interrupted() came while it was waited for
};

struct InputRead {
  std::string text;
  InputFailure failure = InputFailure::None;
  int error = 0;
};

InputRead ReadInputFile(const std::string& path, std::size_t bound);
// A regular file only, for a file that a daemon reads at its start: a FIFO
// is refused as a device is, since nobody may be there to write it. Nothing
// waits, not even the open.
InputRead ReadRegularFile(const std::string& path, std::size_t bound);
InputRead ReadStandardInput(std::size_t bound);

}  // namespace os
