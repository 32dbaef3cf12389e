#pragma once
// Files that readers may hold open while they are rewritten: a picture a
// browser shows, a board's state file.
#include <string>
#include <string_view>

namespace os {

// The code ReplaceFileWith gives for a target that is there but is not a
// regular file: a device, a FIFO, a folder, or a link to one. No system
// error code is negative.
constexpr int NotRegularFile = -1;

// Writes the text to a new file beside the path and renames it into place,
// so a reader sees the old file or the new one, never half of one. The new
// file's name is taken only if no one holds it, not even as a link; it is
// removed again on any failure. A link at the path itself is replaced, not
// followed. Returns 0, NotRegularFile (nothing touched), or the system's
// error code.
int ReplaceFileWith(const std::string& path, std::string_view text);

// As ReplaceFileWith, and on the disk before it returns: the new file's
// bytes first, then the folder's entry for it, so that after a power cut
// the path holds the old text or the new one, and the new one once this
// returned 0.
int ReplaceFileDurably(const std::string& path, std::string_view text);

// Whether both paths name one file, through any links: same device and
// inode, or on Windows same volume and file index. False when either is
// missing.
bool SameFile(const std::string& first, const std::string& second);

// The name is there but is no regular file: a FIFO, a device, a folder, or
// a symbolic link, whatever it points to. Replacing it would destroy it.
bool IsSpecialFile(const std::string& path);

// Whether a system error code says the file or its folder is missing.
bool IsNoSuchFile(int code);

// The system's words for an error code, or ours for NotRegularFile.
std::string ErrorText(int code);

}  // namespace os
