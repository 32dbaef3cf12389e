#pragma once
// The device list as plain values: what udev tells of each USB tty, and the
// D2XX records, order and matches made of it. Nothing here touches a device.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d2xx/d2xx.h"

namespace driver {

// One tty with a USB device above it; each text as udev gives it, empty
// when the attribute is missing.
struct UsbTty {
  std::string node;                 // /dev/ttyUSB0
  std::string usbPath;              // the USB device's sysfs path
  std::string interfaceNumber;      // bInterfaceNumber, hex
  std::string idVendor, idProduct;  // hex
  std::string product, serial;      // raw bytes
  std::string busNumber;            // busnum, decimal
  std::string portPath;             // devpath: "2" or "1.4.3"
  std::string speed;                // Mbit/s: "12", "480"
  char interfaceLetter = 0;         // 'A', 'B', ... on a USB device with more than one tty
};

// Whether a tty's sysfs link passes a USB root hub ("/usb1/"), as every
// tty on a USB device does; the others need not be asked about.
bool MayBeOnUsb(std::string_view classLinkTarget);

// Snapshot order: by bus number, then port path, each part as a number
// (1-2, 1-3.1, 1-10), then USB device path, interface number and node.
void SortForListing(std::vector<UsbTty>& ttys);

// Letters the ttys of each USB device with more than one, 'A' first, in
// the order given (sorted: by interface number).
void LetterInterfaces(std::vector<UsbTty>& ttys);

// Copies raw bytes into a text field, cut so a NUL always stays inside.
void CopyField(char* field, std::size_t width, std::string_view bytes);

// The text of a field as the record shows it: up to its first NUL, cut to
// fit, with the interface's letter behind (" A" for the description, "A"
// for the serial number).
std::string ListedSerial(const UsbTty& tty);
std::string ListedDescription(const UsbTty& tty);

// Bus number, then one hex digit per port of the path: bus 1 port path
// "2.4" gives 0x124. 0 when the bus or a port is above 15 (one digit each,
// so that no two places share an id) or the whole exceeds 32 bits.
d2xx::DWORD LocationId(std::string_view busNumber, std::string_view portPath);

// FT_DEVICE_... by FTDI's USB IDs, FT_DEVICE_UNKNOWN for any other chip.
d2xx::ULONG DeviceType(std::uint16_t vendorId, std::uint16_t productId);

// openedByAnyone: some process holds the tty, this library or another
// program (FT_FLAGS_OPENED).
d2xx::FT_DEVICE_LIST_INFO_NODE RecordOf(const UsbTty& tty, bool openedByAnyone);

// The first tty whose listed serial number (FT_OPEN_BY_SERIAL_NUMBER) or
// description (FT_OPEN_BY_DESCRIPTION) equals the key byte for byte; -1 for
// none or an empty key.
int FirstMatch(const std::vector<UsbTty>& ttys, d2xx::DWORD flags, std::string_view key);

}  // namespace driver
