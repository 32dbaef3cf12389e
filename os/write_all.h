#pragma once
// Linux only: the file descriptors the console and the file writers share.
#include <string_view>

namespace os {

// Writes every byte, resuming after a signal; 0 or the errno of the write
// that failed.
int WriteAll(int fd, std::string_view bytes);

}  // namespace os
