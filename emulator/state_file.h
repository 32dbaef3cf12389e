#pragma once
// What an emulated board shows, kept in a small text file between runs.
#include <string>

#include "board/display/board_state.h"

namespace emulator {

// A missing or unreadable file is a dark board.
board::display::BoardState LoadBoardState(const std::string& path);
// Also rewrites the board's picture, board.svg beside the file, so that a
// browser showing it follows the board, unless withPicture is false. Both are
// replaced as os::ReplaceFileWith replaces a file; returns 0 or its error code.
int SaveBoardState(const std::string& path, const board::display::BoardState& state,
                   bool withPicture = true);

// The named file in the given file's directory.
std::string FileBeside(const std::string& file, const std::string& name);
// board.state in the given file's directory.
std::string StateFileBeside(const std::string& file);
// board.svg in the given file's directory.
std::string PictureFileBeside(const std::string& file);

}  // namespace emulator
