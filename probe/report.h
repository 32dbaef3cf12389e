#pragma once
// What tablica-probe says, as pure functions over what it found.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftdi/d2xx.h"
#include "os/serial_ports.h"

namespace probe {

// The entries in the order of the driver binding's table.
enum Entry : std::size_t {
  OpenEx,
  SetBaudRate,
  GetBitMode,
  SetBitMode,
  Close,
  Write,
  SetDataCharacteristics,
  SetFlowControl,
  CreateDeviceInfoList,
  GetDeviceInfoList,
  EntryCount
};

extern const std::array<std::string_view, EntryCount> EntryNames;

struct Call {
  bool made = false;
  ftdi::FT_STATUS status = ftdi::FT_OK;
};

// More records than this are not read.
constexpr ftdi::DWORD MostRecordsListed = 4096;

struct DriverFacts {
  std::string libraryName;  // as asked of the loader
  bool loaded = false;
  std::string libraryPath;  // the file the loader took
  std::uint32_t loadErrorCode = 0;
  std::string loadError;
  bool otherBitness = false;

  std::array<bool, EntryCount> present{};

  Call create;
  ftdi::DWORD count = 0;  // what FT_CreateDeviceInfoList reported
  Call list;
  ftdi::DWORD filled = 0;  // what FT_GetDeviceInfoList wrote back
  std::vector<ftdi::FT_DEVICE_LIST_INFO_NODE> records;  // as many as were given to it

  bool openAsked = false;
  Call open;
  Call close;
};

struct Verdict {
  std::string line;  // without "Verdict: " and the line end
  int exitCode = 1;
};

// The record a USB run would try to open: a board examined and with a serial number.
std::optional<std::size_t> BoardToOpen(const DriverFacts& facts);
// Its serial number as FT_OpenEx gets it.
std::string SerialNumberOf(const ftdi::FT_DEVICE_LIST_INFO_NODE& record);

Verdict Judge(const DriverFacts& facts);

// Why a description that is not the board's comes close to it; empty when it does not.
std::string_view NearMiss(std::string_view description, bool fieldFull);

std::string_view StatusName(ftdi::FT_STATUS status);
// Printable ASCII as it is, everything else as \xHH.
std::string Escaped(std::string_view bytes);

std::string DescribeDriver(const DriverFacts& facts);
std::string DescribePorts(const std::vector<os::SerialPortName>& ports);
// Everything, in order, ending with the verdict and the serial ports.
std::string Report(const DriverFacts& facts, const std::vector<os::SerialPortName>& ports);

extern const char HelpText[];

}  // namespace probe
