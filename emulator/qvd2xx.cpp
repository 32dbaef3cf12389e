// An emulated exchange-rate board behind the D2XX entry points: lists the
// board, takes its line settings and frames, and keeps what it shows in a
// file. Scripted from the environment for tests:
//   QVD2XX_DEVICES  "description|serial;..." (%HH is a raw byte); unset: one board
//   QVD2XX_STATUS   "FT_OpenEx=3,FT_Write=4": the status a function returns, doing nothing
//   QVD2XX_COUNT    the count FT_CreateDeviceInfoList reports
//   QVD2XX_LISTED   the count FT_GetDeviceInfoList writes back
//   QVD2XX_WRITTEN  the count FT_Write reports
//   QVD2XX_LOG      a file that gets one line per call, with its arguments
//   QVD2XX_STATE    the board's state file; unset: board.state beside this library
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/board_state.h"
#include "ftdi/d2xx.h"
#include "os/module.h"

using namespace ftdi;

namespace {

// Unused in the builds that leave the exports using them out.
[[maybe_unused]] constexpr FT_STATUS FT_INVALID_HANDLE = 1;
[[maybe_unused]] constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
[[maybe_unused]] constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

struct Device {
  std::string description;  // raw bytes, up to 64
  std::string serial;       // raw bytes, up to 16
  bool open = false;
  ULONG baud = 9600;
  UCHAR bits = 8, stopBits = 0, parity = 0;
};

const char* Setting(const char* name) { return std::getenv(name); }

std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex = text.substr(i + 1, 2);
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (hex.size() == 2 && end == hex.c_str() + 2) {
        bytes += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::vector<Device>& Devices() {
  static std::vector<Device> devices = [] {
    std::vector<Device> list;
    const char* script = Setting("QVD2XX_DEVICES");
    if (script == nullptr) {
      list.push_back({"Tablica kursow", "QV000001"});
      return list;
    }
    if (*script == '\0') return list;
    for (const std::string& entry : Split(script, ';')) {
      const auto fields = Split(entry, '|');
      list.push_back({Unescape(fields[0]), fields.size() > 1 ? Unescape(fields[1]) : ""});
    }
    return list;
  }();
  return devices;
}

// A scripted status for the named function, or FT_OK.
FT_STATUS ScriptedStatus(const char* function) {
  const char* script = Setting("QVD2XX_STATUS");
  if (script == nullptr) return FT_OK;
  for (const std::string& entry : Split(script, ',')) {
    const auto fields = Split(entry, '=');
    if (fields.size() == 2 && fields[0] == function) {
      return static_cast<FT_STATUS>(std::strtoul(fields[1].c_str(), nullptr, 0));
    }
  }
  return FT_OK;
}

bool ScriptedCount(const char* name, DWORD& count) {
  const char* value = Setting(name);
  if (value == nullptr || *value == '\0') return false;
  count = static_cast<DWORD>(std::strtoul(value, nullptr, 0));
  return true;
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

void Log(const std::string& line) {
  const char* path = Setting("QVD2XX_LOG");
  if (path == nullptr) return;
  if (FILE* log = std::fopen(path, "ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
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
  const char* path = Setting("QVD2XX_STATE");
  if (path != nullptr) return path;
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

#ifndef OMIT_FT_CreateDeviceInfoList
D2XX_EXPORT FT_CreateDeviceInfoList(DWORD* count) {
  const FT_STATUS status = ScriptedStatus("FT_CreateDeviceInfoList");
  if (status == FT_OK) {
    DWORD reported = static_cast<DWORD>(Devices().size());
    ScriptedCount("QVD2XX_COUNT", reported);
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
      record.Type = 5;  // an FT232R, as boards carry
      record.ID = 0x04036001;
      record.LocId = 0x1000 + filled;
      std::memcpy(record.SerialNumber, devices[filled].serial.data(),
                  devices[filled].serial.size() < 16 ? devices[filled].serial.size() : 16);
      std::memcpy(record.Description, devices[filled].description.data(),
                  devices[filled].description.size() < 64 ? devices[filled].description.size() : 64);
    }
    DWORD reported = filled;
    ScriptedCount("QVD2XX_LISTED", reported);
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
  if (status == FT_OK && flags != 1 && flags != 2) status = FT_INVALID_PARAMETER;
  if (status == FT_OK) {
    status = FT_DEVICE_NOT_FOUND;
    for (auto& device : Devices()) {
      const std::string& key = flags == 1 ? device.serial : device.description;
      if (key.substr(0, key.find('\0')) == wanted && !device.open) {
        device.open = true;
        *handle = &device;
        status = FT_OK;
        break;
      }
    }
  }
  if (status == FT_OK) line += Result(status) + " handle=" + HandleName(*handle);
  else line += Result(status);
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
  Log("FT_SetBaudRate handle=" + HandleName(handle) + " baud=" + std::to_string(baud) + Result(status));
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
  std::string line = "FT_Write handle=" + HandleName(handle) + " count=" + std::to_string(count) +
                     " bytes=";
  for (DWORD i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
    line += hex;
  }
  DWORD reported = status == FT_OK ? count : 0;
  ScriptedCount("QVD2XX_WRITTEN", reported);
  if (written != nullptr) *written = reported;
  line += Result(status) + " written=" + std::to_string(reported);

  // The board reads only a line at 1200 baud 8N1; anything else is noise to it.
  if (status == FT_OK) {
    if (device->baud != 1200 || device->bits != 8 || device->stopBits != 0 || device->parity != 0) {
      line += " (board sees noise)";
    } else {
      const std::string path = StatePath();
      emulator::BoardState state = emulator::LoadBoardState(path);
      for (DWORD at = 0; at + emulator::FrameBytes <= count; at += emulator::FrameBytes) {
        emulator::ApplyFrame(state, bytes + at);
      }
      emulator::SaveBoardState(path, state);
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
