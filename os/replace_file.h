#pragma once
// Files written whole, and told apart by what they are rather than by name.
#include <string>
#include <string_view>

namespace os {

// Both names reach one file (one device and inode, or one volume and file
// index), through links or not; false when either cannot be looked at.
bool SameFile(const std::string& first, const std::string& second);

// The name is there but is no regular file: a FIFO, a device, a folder, or
// a symbolic link, whatever it points to. Replacing it would destroy it.
bool IsSpecialFile(const std::string& path);

// Writes the text beside the path and renames it over the path, so a reader
// never sees half of it; 0 or the system's error code, and on a failure the
// path and its folder are as they were.
int ReplaceFile(const std::string& path, std::string_view text);

}  // namespace os
