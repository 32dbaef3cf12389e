#pragma once
// How tests script the emulated board: its QVD2XX_* environment variables,
// read as plain values. Nothing here touches the board's state.
//   QVD2XX_DEVICES  "description|serial;..." (%HH is a raw byte); unset: one board
//   QVD2XX_STATUS   "FT_OpenEx=3,FT_Write=4": the status a function returns, doing nothing
//   QVD2XX_COUNT    the count FT_CreateDeviceInfoList reports
//   QVD2XX_LISTED   the count FT_GetDeviceInfoList writes back
//   QVD2XX_WRITTEN  the count FT_Write reports
//   QVD2XX_LOG      a file that gets one line per call, with its arguments
//   QVD2XX_STATE    the board's state file; unset: board.state beside the library
//   QVD2XX_PICTURE  0: board.svg is not redrawn after a frame; unset or else: it is
//   QVD2XX_SCRIPT_FILE  a file of NAME=VALUE lines that, while it exists, win
//                   over the variables above, read again at every call
#include <optional>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"

namespace emulator {

struct ListedDevice {
  std::string description;  // raw bytes
  std::string serial;       // raw bytes
};

std::vector<ListedDevice> ScriptedDevices();
// The status scripted for the named function, or FT_OK.
d2xx::FT_STATUS ScriptedStatus(const char* function);
// The count in the variable, or nullopt when it is unset or empty.
std::optional<d2xx::DWORD> ScriptedCount(const char* variable);
// Appends the line to the log, if there is one.
void Log(const std::string& line);
// Empty when unset.
std::string ScriptedStatePath();
// Whether a frame redraws board.svg: a benchmark of many boards leaves out
// what no real board costs its program.
bool ScriptedPicture();

}  // namespace emulator
