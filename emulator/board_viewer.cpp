// Prints what the emulated board shows: board_viewer [--reset] [state-file]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emulator/board_state.h"
#include "emulator/own_path.h"

int main(int argc, char** argv) {
  bool reset = false;
  const char* path = std::getenv("QVD2XX_STATE");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reset") == 0) {
      reset = true;
    } else {
      path = argv[i];
    }
  }
  const std::string statePath =
      path != nullptr ? path : emulator::StateFileBeside(emulator::OwnModulePath());
  if (reset) {
    if (!emulator::SaveBoardState(statePath, emulator::BoardState{})) {
      std::fprintf(stderr, "board_viewer: cannot write %s\n", statePath.c_str());
      return 1;
    }
  }
  std::fputs(emulator::DrawBoard(emulator::LoadBoardState(statePath)).c_str(), stdout);
  return 0;
}
