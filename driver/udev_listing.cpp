#include "driver/udev_listing.h"

#include <dirent.h>
#include <libudev.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace driver {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using Owned = std::unique_ptr<T, UdevUnref>;

constexpr char TtyClass[] = "/sys/class/tty";

std::string Text(const char* value) { return value != nullptr ? value : ""; }

std::string Attribute(udev_device* device, const char* name) {
  return device != nullptr ? Text(udev_device_get_sysattr_value(device, name)) : "";
}

}  // namespace

std::optional<std::vector<UsbTty>> ListUsbTtys() {
  const Owned<udev> context(udev_new());
  if (context == nullptr) return std::nullopt;
  // The class folder is the udev subsystem tty. Its links are read here
  // rather than through udev's enumeration, which reads a score of files for
  // each of the dozens of virtual ttys that can never sit on USB.
  std::vector<UsbTty> found;
  DIR* folder = opendir(TtyClass);
  if (folder == nullptr) {
    // No tty at all is no failure.
    if (errno == ENOENT) return found;
    return std::nullopt;
  }
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    const ssize_t length = readlinkat(dirfd(folder), entry->d_name, target, sizeof target);
    if (length > 0 && !MayBeOnUsb({target, static_cast<std::size_t>(length)})) continue;

    const Owned<udev_device> tty(
        udev_device_new_from_syspath(context.get(), (std::string(TtyClass) + "/" + name).c_str()));
    if (tty == nullptr) continue;
    // Parents belong to the child: not unreferenced here.
    udev_device* usb =
        udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
    const char* node = udev_device_get_devnode(tty.get());
    if (usb == nullptr || node == nullptr) continue;
    udev_device* interface =
        udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_interface");
    found.push_back({node, Text(udev_device_get_syspath(usb)),
                     Attribute(interface, "bInterfaceNumber"), Attribute(usb, "idVendor"),
                     Attribute(usb, "idProduct"), Attribute(usb, "product"),
                     Attribute(usb, "serial"), Attribute(usb, "busnum"), Attribute(usb, "devpath"),
                     Attribute(usb, "speed")});
  }
  closedir(folder);
  return found;
}

}  // namespace driver
