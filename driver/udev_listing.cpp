#include "driver/udev_listing.h"

#include <libudev.h>

#include <memory>

namespace driver {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using Owned = std::unique_ptr<T, UdevUnref>;

std::string Text(const char* value) { return value != nullptr ? value : ""; }

std::string Attribute(udev_device* device, const char* name) {
  return device != nullptr ? Text(udev_device_get_sysattr_value(device, name)) : "";
}

}  // namespace

std::optional<std::vector<UsbTty>> ListUsbTtys() {
  const Owned<udev> context(udev_new());
  if (context == nullptr) return std::nullopt;
  const Owned<udev_enumerate> ttys(udev_enumerate_new(context.get()));
  if (ttys == nullptr || udev_enumerate_add_match_subsystem(ttys.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(ttys.get()) < 0) {
    return std::nullopt;
  }
  std::vector<UsbTty> found;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(ttys.get())) {
    const Owned<udev_device> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (tty == nullptr) continue;
    // Parents belong to the child: not unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
    const char* node = udev_device_get_devnode(tty.get());
    if (usb == nullptr || node == nullptr) continue;
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
    found.push_back({node, Text(udev_device_get_syspath(usb)),
                     Attribute(interface, "bInterfaceNumber"), Attribute(usb, "idVendor"),
                     Attribute(usb, "idProduct"), Attribute(usb, "product"),
                     Attribute(usb, "serial"), Attribute(usb, "busnum"),
                     Attribute(usb, "devpath"), Attribute(usb, "speed")});
  }
  return found;
}

}  // namespace driver
