// Prints what the emulated board shows: board_viewer [--reset] [--cells] [state-file]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/board_state.h"
#include "os/module.h"

namespace {

// The viewer's own file, found through one of its functions.
std::string OwnPath() { return os::ModuleFilePath(reinterpret_cast<const void*>(&OwnPath)); }

}  // namespace

int main(int argc, char** argv) {
  bool reset = false;
  emulator::BoardView view = emulator::BoardView::Picture;
  const char* path = std::getenv("QVD2XX_STATE");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reset") == 0) {
      reset = true;
    } else if (std::strcmp(argv[i], "--cells") == 0) {
      view = emulator::BoardView::Cells;
    } else {
      path = argv[i];
    }
  }
  const std::string statePath = path != nullptr ? path : emulator::StateFileBeside(OwnPath());
  if (reset) {
    if (!emulator::SaveBoardState(statePath, emulator::BoardState{})) {
      std::fprintf(stderr, "board_viewer: cannot write %s\n", statePath.c_str());
      return 1;
    }
  }
  std::fputs(emulator::DrawBoard(emulator::LoadBoardState(statePath), view).c_str(), stdout);
  return 0;
}
