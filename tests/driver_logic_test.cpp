// The driver library's listing and line rules, as plain values.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "driver/device_list.h"
#include "driver/line.h"

namespace {

using namespace driver;
using namespace d2xx;

TEST(DeviceList, OrderIsByBusAndPortsAsNumbersThenInterfaceNumber) {
  const std::string hub = "/sys/devices/pci0000:00/0000:00:14.0/usb";
  struct Case {
    std::string name;
    std::vector<UsbTty> ttys;         // in the order udev gives them
    std::vector<std::string> listed;  // the nodes in listing order
  } cases[] = {
      {"port 10 after port 2, a hub's port between",
       {{.node = "/dev/ttyUSB0", .usbPath = hub + "1/1-10", .busNumber = "1", .portPath = "10"},
        {.node = "/dev/ttyUSB1", .usbPath = hub + "1/1-3.1", .busNumber = "1", .portPath = "3.1"},
        {.node = "/dev/ttyUSB2", .usbPath = hub + "1/1-2", .busNumber = "1", .portPath = "2"}},
       {"/dev/ttyUSB2", "/dev/ttyUSB1", "/dev/ttyUSB0"}},
      {"bus 10 after bus 2, a deeper hub port after a shallower one",
       {{.node = "/dev/ttyUSB0", .usbPath = hub + "10/10-1", .busNumber = "10", .portPath = "1"},
        {.node = "/dev/ttyUSB1", .usbPath = hub + "2/2-4.10", .busNumber = "2", .portPath = "4.10"},
        {.node = "/dev/ttyUSB2", .usbPath = hub + "2/2-4.9", .busNumber = "2", .portPath = "4.9"}},
       {"/dev/ttyUSB2", "/dev/ttyUSB1", "/dev/ttyUSB0"}},
      {"interfaces of one device by number, hex; a device without attributes last",
       {{.node = "/dev/ttyUSB3",
         .usbPath = "/1-2",
         .interfaceNumber = "0a",
         .busNumber = "1",
         .portPath = "2"},
        {.node = "/dev/ttyACM0", .usbPath = "/1-1"},
        {.node = "/dev/ttyUSB2",
         .usbPath = "/1-2",
         .interfaceNumber = "02",
         .busNumber = "1",
         .portPath = "2"},
        {.node = "/dev/ttyUSB1",
         .usbPath = "/1-2",
         .interfaceNumber = "",
         .busNumber = "1",
         .portPath = "2"},
        {.node = "/dev/ttyUSB0",
         .usbPath = "/1-2",
         .interfaceNumber = "00",
         .busNumber = "1",
         .portPath = "2"}},
       {"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB1", "/dev/ttyACM0"}},
  };
  // The sort works in place on the case's copy, so the loop takes each case by non-const
  // reference.
  for (auto& c : cases) {
    SortForListing(c.ttys);
    std::vector<std::string> nodes;
    for (const auto& tty : c.ttys) nodes.push_back(tty.node);
    EXPECT_EQ(nodes, c.listed) << c.name;
  }
}

// The accepted paths pass through a usb directory followed by a digit and continue below it. A
// bare "usb1" with nothing under it is refused, and so is a "usbserial" component.
TEST(DeviceList, OnlyTtysBelowAUsbRootHubAreLookedAt) {
  EXPECT_TRUE(
      MayBeOnUsb("../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0"));
  EXPECT_TRUE(
      MayBeOnUsb("../../devices/platform/soc/3f980000.usb/usb12/12-1/12-1:1.0/tty/ttyACM0"));
  EXPECT_FALSE(MayBeOnUsb("../../devices/virtual/tty/tty0"));
  EXPECT_FALSE(MayBeOnUsb("../../devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0"));
  EXPECT_FALSE(MayBeOnUsb("../../devices/platform/usbserial/tty/ttyX0"));
  EXPECT_FALSE(MayBeOnUsb("../../devices/usb1"));
}

// CopyField always writes all 16 bytes: at most 15 copied bytes, then NUL padding. Filling with
// '#' first shows any byte it skipped. 40 'y' become 15 'y' and a NUL, and bytes above 0x7f pass
// unchanged.
TEST(DeviceList, FieldsAreCutWithTheNulInside) {
  struct Case {
    std::string bytes;
    std::string field;  // all 16 bytes
  } cases[] = {
      {"", std::string(16, '\0')},
      {"QV1", "QV1" + std::string(13, '\0')},
      {std::string(15, 'x'), std::string(15, 'x') + '\0'},
      {std::string(40, 'y'), std::string(15, 'y') + '\0'},
      {"\xF3\xC4\x85", "\xF3\xC4\x85" + std::string(13, '\0')},
  };
  for (const auto& c : cases) {
    char field[16];
    std::memset(field, '#', sizeof field);
    CopyField(field, sizeof field, c.bytes);
    EXPECT_EQ(std::string(field, sizeof field), c.field) << c.bytes;
  }
}

// The bus gives the leading hex digit and each port one more digit, each 1 to 15: bus 3 with ports
// 1.4.2 gives 0x3142, and bus 12 with port 7 gives 0xC7. Bus or port 16 gives 0, and so do more
// than eight digits in all, an empty or non-numeric part, or an empty port between dots.
TEST(DeviceList, LocationIdIsTheBusAndOneDigitPerPort) {
  struct Case {
    std::string bus, ports;
    DWORD id;
  } cases[] = {
      {"1", "2", 0x12},
      {"3", "1.4.2", 0x3142},
      {"12", "7", 0xC7},
      {"15", "15", 0xFF},
      {"16", "2", 0},
      {"17", "2", 0},  // not bus 1 ports 1.2
      {"1", "1.2.3.4.5.6.7", 0x11234567},
      {"1", "1.2.3.4.5.6.7.1", 0},
      {"1", "16", 0},
      {"", "2", 0},
      {"1", "", 0},
      {"x", "2", 0},
      {"1", "2..3", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocationId(c.bus, c.ports), c.id) << c.bus << " " << c.ports;
  }
}

TEST(DeviceList, RecordsTellTheChipAndMatchesUseTheListedText) {
  const UsbTty board{.node = "/dev/ttyUSB0",
                     .idVendor = "0403",
                     .idProduct = "6001",
                     .product = "Tablica kursow",
                     .serial = "0123456789ABCDEFXYZ",
                     .busNumber = "1",
                     .portPath = "2",
                     .speed = "12"};
  // The chip type comes from the vendor and product ids, which ID packs as vendor << 16 | product.
  // The second argument only sets FT_FLAGS_OPENED.
  const FT_DEVICE_LIST_INFO_NODE record = RecordOf(board, false);
  EXPECT_EQ(record.Type, FT_DEVICE_232R);
  EXPECT_EQ(record.ID, 0x04036001u);
  EXPECT_EQ(record.Flags, 0u);
  EXPECT_EQ(RecordOf(board, true).Flags, FT_FLAGS_OPENED);
  EXPECT_EQ(DeviceType(0x0403, 0x6014), FT_DEVICE_232H);
  EXPECT_EQ(DeviceType(0x10C4, 0x6001), FT_DEVICE_UNKNOWN);

  const std::vector<UsbTty> ttys = {{.product = "Tablica kursow ", .serial = "A"}, board, board};
  // FirstMatch returns the first matching index or -1. Descriptions must match exactly, so the
  // entry with a trailing blank matches only its own text.
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_DESCRIPTION, "Tablica kursow"), 1);
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_DESCRIPTION, "Tablica kursow "), 0);
  // Serials are matched as the 15-byte cut field: the first 15 characters match, while the full 19
  // do not. Case counts, and an empty key or serial never matches.
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "0123456789ABCDE"), 1);
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "0123456789ABCDEFXYZ"), -1);
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "a"), -1);
  EXPECT_EQ(FirstMatch({{.serial = ""}}, FT_OPEN_BY_SERIAL_NUMBER, ""), -1);
}

TEST(DeviceList, TheInterfacesOfOneDeviceGetTheirLettersInTheirFields) {
  std::vector<UsbTty> ttys = {
      {.node = "/dev/ttyUSB0", .usbPath = "/1-1", .product = "Dual RS232-HS", .serial = "FT2X"},
      {.node = "/dev/ttyUSB1", .usbPath = "/1-1", .product = "Dual RS232-HS", .serial = "FT2X"},
      {.node = "/dev/ttyUSB2",
       .usbPath = "/1-2",
       .product = std::string(70, 'p'),
       .serial = std::string(20, 's')},
      {.node = "/dev/ttyUSB3", .usbPath = "/1-2", .product = "", .serial = std::string("S\0x", 3)},
      {.node = "/dev/ttyUSB4",
       .usbPath = "/1-3",
       .product = "Tablica kursow",
       .serial = std::string("QV1\0raw", 7)},
  };
  // Interfaces sharing a usbPath get letters A, B and so on: a blank and the letter after the
  // product, the bare letter after the serial.
  LetterInterfaces(ttys);
  struct Listed {
    std::string description, serial;  // as the record's fields show them
  };
  // Cut so that the letter always shows; a single interface keeps its raw bytes.
  const Listed listed[] = {
      {"Dual RS232-HS A", "FT2XA"},
      {"Dual RS232-HS B", "FT2XB"},
      {std::string(61, 'p') + " A", std::string(14, 's') + "A"},
      {" B", "SB"},
      {"Tablica kursow", std::string("QV1\0raw", 7)},
  };
  for (std::size_t i = 0; i < ttys.size(); ++i) {
    const FT_DEVICE_LIST_INFO_NODE record = RecordOf(ttys[i], false);
    EXPECT_EQ(std::string(record.Description), listed[i].description) << i;
    // Only the expected length is compared, since a raw serial can hold a NUL.
    EXPECT_EQ(std::string(record.SerialNumber, listed[i].serial.size()), listed[i].serial) << i;
  }
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "FT2XB"), 1);
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_DESCRIPTION, "Dual RS232-HS A"), 0);
  // After lettering, the bare shared serial no longer matches, while "QV1" still finds the single
  // interface whose raw serial holds a NUL after it.
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "FT2X"), -1);
  EXPECT_EQ(FirstMatch(ttys, FT_OPEN_BY_SERIAL_NUMBER, "QV1"), 4);
}

TEST(DeviceLine, RefusedArgumentsLeaveTheLineAsItWas) {
  using os::tty::Handshake;
  using os::tty::Parity;
  // The line opens at 9600 bits per second. TakeDataCharacteristics takes data bits, stop bits and
  // parity 0 to 4, which are None, Odd, Even, Mark and Space.
  os::tty::LineSettings line = OpeningLine();
  EXPECT_EQ(line.bitsPerSecond, 9600u);
  EXPECT_EQ(TakeDataCharacteristics(line, 7, 2, 4), FT_OK);
  EXPECT_EQ(line.dataBits, 7);
  EXPECT_EQ(line.stopBits, 2);
  EXPECT_EQ(line.parity, Parity::Space);
  const Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
  for (UCHAR parity = 0; parity < 5; ++parity) {
    EXPECT_EQ(TakeDataCharacteristics(line, 7, 2, parity), FT_OK);
    EXPECT_EQ(line.parity, parities[parity]);
  }
  // Parity 5, stop value 1 and 6 data bits are each refused with FT_INVALID_PARAMETER, and the
  // line keeps its 7 data bits.
  EXPECT_EQ(TakeDataCharacteristics(line, 8, 0, 5), FT_INVALID_PARAMETER);
  EXPECT_EQ(TakeDataCharacteristics(line, 8, 1, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(TakeDataCharacteristics(line, 6, 0, 0), FT_INVALID_PARAMETER);
  EXPECT_EQ(line.dataBits, 7);
  EXPECT_EQ(TakeFlowControl(line, 0x0400, 0x11, 0x13), FT_OK);
  EXPECT_EQ(line.handshake, Handshake::XonXoff);
  // The refused flow-control value 0x0200 leaves both the handshake and the Xon character set by
  // the call before it.
  EXPECT_EQ(TakeFlowControl(line, 0x0200, 1, 2), FT_INVALID_PARAMETER);
  EXPECT_EQ(line.handshake, Handshake::XonXoff);
  EXPECT_EQ(line.xonChar, 0x11);
}

}  // namespace
