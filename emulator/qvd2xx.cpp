// An emulated exchange-rate board behind the D2XX entry points: lists the
// board, takes its line settings and frames, and keeps what it shows in a
// file. Tests script it from the environment (emulator/script.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/display/board_state.h"
#include "board/facts.h"
#include "d2xx/d2xx.h"
#include "emulator/script.h"
#include "emulator/state_file.h"
#include "os/files.h"
#include "os/module.h"

using namespace d2xx;
using emulator::Log;
using emulator::ScriptedStatus;

namespace {

struct Device {
  std::string description;  // raw bytes, up to 64
  std::string serial;       // raw bytes, up to 16
  bool open = false;
  ULONG baud = 9600;
  UCHAR bits = FT_BITS_8, stopBits = FT_STOP_BITS_1, parity = FT_PARITY_NONE;
};

std::vector<Device> ScriptedList() {
  std::vector<Device> list;
  for (const auto& device : emulator::ScriptedDevices())
    list.push_back({device.description, device.serial});
  return list;
}

std::vector<Device>& Devices() {
  static std::vector<Device> devices = ScriptedList();
  return devices;
}

// A listing looks again, as a driver rescans the bus, so that a board
// unplugged or plugged in under a running program shows. Handles point into
// the list, so it is left alone while one of its devices is open.
[[maybe_unused]] void Rescan() {
  auto& devices = Devices();
  if (std::none_of(devices.begin(), devices.end(), [](const Device& d) { return d.open; })) {
    devices = ScriptedList();
  }
}

[[maybe_unused]] std::string Printable(const char* bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 33 && c < 127 && c != '%' && c != '"') {
      text += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      text += escaped;
    }
  }
  return text;
}

[[maybe_unused]] std::string HandleName(FT_HANDLE handle) {
  auto& devices = Devices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (handle == &devices[i]) return "H" + std::to_string(i + 1);
  }
  char raw[32];
  std::snprintf(raw, sizeof raw, "%p", handle);
  return raw;
}

Device* OpenDevice(FT_HANDLE handle) {
  for (auto& device : Devices()) {
    if (handle == &device && device.open) return &device;
  }
  return nullptr;
}

// The status a call on a device handle returns: the scripted one, else an
// invalid-handle status unless the handle names an open device.
[[maybe_unused]] FT_STATUS StatusFor(const char* function, FT_HANDLE handle, Device*& device) {
  device = OpenDevice(handle);
  const FT_STATUS status = ScriptedStatus(function);
  if (status == FT_OK && device == nullptr) return FT_INVALID_HANDLE;
  return status;
}

[[maybe_unused]] std::string StatePath() {
  std::string path = emulator::ScriptedStatePath();
  if (!path.empty()) return path;
  return emulator::StateFileBeside(os::ModuleFilePath(reinterpret_cast<const void*>(&StatePath)));
}

// Tells the log when the program binds and releases the library.
struct LoadWatch {
  LoadWatch() { Log("loaded"); }
  ~LoadWatch() { Log("released"); }
} loadWatch;

std::string Result(FT_STATUS status) { return " -> " + std::to_string(status); }

}  // namespace

#define D2XX_EXPORT extern "C" D2XX_EXPORT_VISIBILITY FT_STATUS D2XX_API
#ifdef _WIN32
#define D2XX_EXPORT_VISIBILITY __declspec(dllexport)
#else
#define D2XX_EXPORT_VISIBILITY __attribute__((visibility("default")))
#endif

// Declared once from the list the command binds by, so that a definition
// whose parameters differ is a second C function of the same name and does
// not compile, and one that leaves out the calling convention still gets
// it: under 32-bit stdcall the callee pops what it was declared with, and a
// wrong list would corrupt the caller's stack unseen.
#define D2XX_ENTRY_POINT(name, parameters) D2XX_EXPORT name parameters;
#include "d2xx/entry_points.def"

#ifndef OMIT_FT_CreateDeviceInfoList
D2XX_EXPORT FT_CreateDeviceInfoList(DWORD* count) {
  Rescan();
  const FT_STATUS status = ScriptedStatus("FT_CreateDeviceInfoList");
  if (status == FT_OK) {
    DWORD reported = static_cast<DWORD>(Devices().size());
    reported = emulator::ScriptedCount("QVD2XX_COUNT").value_or(reported);
    *count = reported;
    Log("FT_CreateDeviceInfoList" + Result(status) + " count=" + std::to_string(reported));
  } else {
    Log("FT_CreateDeviceInfoList" + Result(status));
  }
  return status;
}
#endif

#ifndef OMIT_FT_GetDeviceInfoList
D2XX_EXPORT FT_GetDeviceInfoList(FT_DEVICE_LIST_INFO_NODE* list, DWORD* count) {
  const DWORD room = *count;
  const FT_STATUS status = ScriptedStatus("FT_GetDeviceInfoList");
  std::string line = "FT_GetDeviceInfoList count=" + std::to_string(room) + Result(status);
  if (status == FT_OK) {
    const auto& devices = Devices();
    DWORD filled = 0;
    for (; filled < room && filled < devices.size(); ++filled) {
      FT_DEVICE_LIST_INFO_NODE& record = list[filled];
      std::memset(&record, 0, sizeof record);
      record.Type = FT_DEVICE_232R;  // as boards carry
      record.ID = 0x04036001;
      record.LocId = 0x1000 + filled;
      std::memcpy(record.SerialNumber, devices[filled].serial.data(),
                  devices[filled].serial.size() < 16 ? devices[filled].serial.size() : 16);
      std::memcpy(record.Description, devices[filled].description.data(),
                  devices[filled].description.size() < 64 ? devices[filled].description.size()
                                                          : 64);
    }
    DWORD reported = filled;
    reported = emulator::ScriptedCount("QVD2XX_LISTED").value_or(reported);
    *count = reported;
    line += " count=" + std::to_string(reported);
  }
  Log(line);
  return status;
}
#endif

#ifndef OMIT_FT_OpenEx
D2XX_EXPORT FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
  const char* wanted = static_cast<const char*>(arg);
  std::string line = "FT_OpenEx arg=\"" + Printable(wanted, std::strlen(wanted)) +
                     "\" flags=" + std::to_string(flags);
  FT_STATUS status = ScriptedStatus("FT_OpenEx");
  if (status == FT_OK && flags != FT_OPEN_BY_SERIAL_NUMBER && flags != FT_OPEN_BY_DESCRIPTION)
    status = FT_INVALID_PARAMETER;
  if (status == FT_OK) {
    status = FT_DEVICE_NOT_FOUND;
    for (auto& device : Devices()) {
      const std::string& key =
          flags == FT_OPEN_BY_SERIAL_NUMBER ? device.serial : device.description;
      if (key.substr(0, key.find('\0')) == wanted && !device.open) {
        device.open = true;
        *handle = &device;
        status = FT_OK;
        break;
      }
    }
  }
  if (status == FT_OK)
    line += Result(status) + " handle=" + HandleName(*handle);
  else
    line += Result(status);
  Log(line);
  return status;
}
#endif

#ifndef OMIT_FT_Close
D2XX_EXPORT FT_Close(FT_HANDLE handle) {
  Device* device = nullptr;
  const FT_STATUS status = StatusFor("FT_Close", handle, device);
  if (status == FT_OK) device->open = false;
  Log("FT_Close handle=" + HandleName(handle) + Result(status));
  return status;
}
#endif

#ifndef OMIT_FT_SetBaudRate
D2XX_EXPORT FT_SetBaudRate(FT_HANDLE handle, ULONG baud) {
  Device* device = nullptr;
  const FT_STATUS status = StatusFor("FT_SetBaudRate", handle, device);
  if (status == FT_OK) device->baud = baud;
  Log("FT_SetBaudRate handle=" + HandleName(handle) + " baud=" + std::to_string(baud) +
      Result(status));
  return status;
}
#endif

#ifndef OMIT_FT_SetDataCharacteristics
D2XX_EXPORT FT_SetDataCharacteristics(FT_HANDLE handle, UCHAR bits, UCHAR stopBits, UCHAR parity) {
  Device* device = nullptr;
  const FT_STATUS status = StatusFor("FT_SetDataCharacteristics", handle, device);
  if (status == FT_OK) {
    device->bits = bits;
    device->stopBits = stopBits;
    device->parity = parity;
  }
  Log("FT_SetDataCharacteristics handle=" + HandleName(handle) + " bits=" + std::to_string(bits) +
      " stop=" + std::to_string(stopBits) + " parity=" + std::to_string(parity) + Result(status));
  return status;
}
#endif

#ifndef OMIT_FT_SetFlowControl
D2XX_EXPORT FT_SetFlowControl(FT_HANDLE handle, USHORT flow, UCHAR xon, UCHAR xoff) {
  Device* device = nullptr;
  const FT_STATUS status = StatusFor("FT_SetFlowControl", handle, device);
  Log("FT_SetFlowControl handle=" + HandleName(handle) + " flow=" + std::to_string(flow) +
      " xon=" + std::to_string(xon) + " xoff=" + std::to_string(xoff) + Result(status));
  return status;
}
#endif

#ifndef OMIT_FT_Write
D2XX_EXPORT FT_Write(FT_HANDLE handle, void* buffer, DWORD count, DWORD* written) {
  Device* device = nullptr;
  const FT_STATUS status = StatusFor("FT_Write", handle, device);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::string line =
      "FT_Write handle=" + HandleName(handle) + " count=" + std::to_string(count) + " bytes=";
  for (DWORD i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
    line += hex;
  }
  DWORD reported = status == FT_OK ? count : 0;
  reported = emulator::ScriptedCount("QVD2XX_WRITTEN").value_or(reported);
  if (written != nullptr) *written = reported;
  line += Result(status) + " written=" + std::to_string(reported);

  // The board reads only a line at 1200 baud 8N1; anything else is noise to it.
  if (status == FT_OK) {
    if (device->baud != board::Line.bitsPerSecond || device->bits != FT_BITS_8 ||
        device->stopBits != FT_STOP_BITS_1 || device->parity != FT_PARITY_NONE) {
      line += " (board sees noise)";
    } else {
      const std::string path = StatePath();
      board::display::BoardState state = emulator::LoadBoardState(path);
      for (DWORD at = 0; at + board::FrameBytes <= count; at += board::FrameBytes) {
        board::display::ApplyFrame(state, bytes + at);
      }
      if (const int failed = emulator::SaveBoardState(path, state, emulator::ScriptedPicture());
          failed != 0) {
        line += " (state not saved: " + os::ErrorText(failed) + ")";
      }
    }
  }
  Log(line);
  return status;
}
#endif

#ifndef OMIT_FT_GetBitMode
D2XX_EXPORT FT_GetBitMode(FT_HANDLE handle, UCHAR* mode) {
  if (mode != nullptr) *mode = 0;
  Log("FT_GetBitMode handle=" + HandleName(handle));
  return ScriptedStatus("FT_GetBitMode");
}
#endif

#ifndef OMIT_FT_SetBitMode
D2XX_EXPORT FT_SetBitMode(FT_HANDLE handle, UCHAR mask, UCHAR mode) {
  Log("FT_SetBitMode handle=" + HandleName(handle) + " mask=" + std::to_string(mask) +
      " mode=" + std::to_string(mode));
  return ScriptedStatus("FT_SetBitMode");
}
#endif
