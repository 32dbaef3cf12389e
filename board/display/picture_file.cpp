#include "board/display/picture_file.h"

#include "board/display/board_picture.h"
#include "os/files.h"

namespace board::display {

int SaveBoardPicture(const std::string& path, const BoardState& state) {
  return os::ReplaceFileWith(path, RenderBoardSvg(state));
}

}  // namespace board::display
