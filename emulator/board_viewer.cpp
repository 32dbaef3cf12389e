// Prints what the emulated board shows:
// board_viewer [--reset] [--cells] [--svg FILE] [state-file]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/display/board_picture.h"
#include "board/display/picture_file.h"
#include "emulator/state_file.h"
#include "os/files.h"
#include "os/module.h"

namespace {

// The viewer's own file, found through one of its functions.
std::string OwnPath() { return os::ModuleFilePath(reinterpret_cast<const void*>(&OwnPath)); }

}  // namespace

int main(int argc, char** argv) {
  bool reset = false;
  board::display::BoardView view = board::display::BoardView::Picture;
  // A path given as an argument overrides QVD2XX_STATE, and the last such argument wins.
  const char* path = std::getenv("QVD2XX_STATE");
  const char* svgPath = nullptr;  // "-" for standard output
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reset") == 0) {
      reset = true;
    } else if (std::strcmp(argv[i], "--cells") == 0) {
      view = board::display::BoardView::Cells;
    } else if (std::strcmp(argv[i], "--svg") == 0) {
      // --svg given as the last argument has no file to name, so the viewer exits with 2.
      if (i + 1 == argc) {
        std::fputs("board_viewer: --svg needs a file, or - for standard output\n", stderr);
        return 2;
      }
      svgPath = argv[++i];
    } else {
      path = argv[i];
    }
  }
  // With no path from either source, board.state beside the viewer's own file is used.
  const std::string statePath = path != nullptr ? path : emulator::StateFileBeside(OwnPath());
  // The reset writes a dark board before the load, so the print that follows shows the reset
  // board.
  if (reset) {
    if (const int failed = emulator::SaveBoardState(statePath, board::display::BoardState{});
        failed != 0) {
      std::fprintf(stderr, "board_viewer: cannot write %s: %s\n", statePath.c_str(),
                   os::ErrorText(failed).c_str());
      return 1;
    }
  }
  const board::display::BoardState state = emulator::LoadBoardState(statePath);
  // --cells affects only the text table, not the SVG output.
  if (svgPath == nullptr) {
    std::fputs(board::display::DrawBoard(state, view).c_str(), stdout);
  } else if (std::strcmp(svgPath, "-") == 0) {
    std::fputs(board::display::RenderBoardSvg(state).c_str(), stdout);
  } else if (const int failed = board::display::SaveBoardPicture(svgPath, state); failed != 0) {
    std::fprintf(stderr, "board_viewer: cannot write %s: %s\n", svgPath,
                 os::ErrorText(failed).c_str());
    return 1;
  }
  return 0;
}
