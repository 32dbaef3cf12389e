#pragma once
// The board's SVG picture kept in a file, for a viewer or a person to open.
#include <string>

#include "board/display/board_state.h"

namespace board::display {

// Written beside and renamed, so a reader never sees half a file; a path that
// is there but is not a regular file is refused. Returns 0 or the error code
// of os::ReplaceFileWith, which os::ErrorText puts into words.
int SaveBoardPicture(const std::string& path, const BoardState& state);

}  // namespace board::display
