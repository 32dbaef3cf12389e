// An FT232R serial adapter with a board behind it, served by this Linux
// machine's USB gadget stack (configfs and FunctionFS): the host's ftdi_sio
// binds it and makes a ttyUSB. It records what the chip's UART would put on
// its wire, the line state with times and every byte the host sends, and it
// can stop taking bytes (a wedged board) or leave the bus on cue.
//
//   tablica-ft232r --product TEXT --serial TEXT --record FILE --control FIFO
//                  [--gadget NAME] [--udc NAME]
//
// Commands on the control FIFO, one a line: stall, read (take bytes again),
// unplug, plug, unplug-on-request (leave the bus at the next control
// request, as a cable pulled while the host opens the port), report, quit.
#include <dirent.h>
#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ft232r/requests.h"

namespace {

struct Options {
  std::string product = "Tablica kursow";
  std::string serial = "QV000001";
  std::string record;
  std::string control;
  std::string gadget = "ft232r";
  std::string udc;
};

Options options;
std::FILE* record = nullptr;
std::mutex recordLock;
const auto started = std::chrono::steady_clock::now();

std::mutex stateLock;
std::condition_variable stateChanged;
ft232r::LineState line;
bool reading = true;
bool unplugOnRequest = false;
std::atomic<bool> quitting{false};

int inEndpoint = -1;
int outEndpoint = -1;
pthread_t outReader{};

// Status packets sent on bulk IN, and the shortest time between two.
std::atomic<long> statusPackets{0};
std::atomic<long> shortestGapMs{-1};

long Now() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - started).count());
}

void Record(const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  const std::lock_guard hold(recordLock);
  std::fprintf(record, "%ld %s\n", Now(), text);
  std::fflush(record);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tablica-ft232r: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteText(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    Fail("writing " + path);
  }
  close(fd);
}

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("creating " + path);
}

std::string GadgetFolder() { return "/sys/kernel/config/usb_gadget/" + options.gadget; }

std::string FirstUdc() {
  if (!options.udc.empty()) return options.udc;
  // The one controller dummy_hcd gives; a machine with several names it.
  DIR* folder = opendir("/sys/class/udc");
  if (folder == nullptr) Fail("listing /sys/class/udc");
  std::string udc;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] != '.') {
      udc = entry->d_name;
      break;
    }
  }
  closedir(folder);
  if (udc.empty()) Fail("finding a UDC");
  return udc;
}

// The device as an FT232R shows itself: FTDI's IDs, release 6.00, bus
// powered; its own interface comes from the FunctionFS descriptors.
void MakeGadget() {
  const std::string folder = GadgetFolder();
  MakeFolder(folder);
  WriteText(folder + "/idVendor", "0x0403");
  WriteText(folder + "/idProduct", "0x6001");
  WriteText(folder + "/bcdDevice", "0x0600");
  WriteText(folder + "/bcdUSB", "0x0200");
  MakeFolder(folder + "/strings/0x409");
  WriteText(folder + "/strings/0x409/manufacturer", "FTDI");
  WriteText(folder + "/strings/0x409/product", options.product);
  WriteText(folder + "/strings/0x409/serialnumber", options.serial);
  MakeFolder(folder + "/configs/c.1");
  WriteText(folder + "/configs/c.1/MaxPower", "90");
  WriteText(folder + "/configs/c.1/bmAttributes", "0x80");
  MakeFolder(folder + "/functions/ffs." + options.gadget);
  const std::string link = folder + "/configs/c.1/ffs." + options.gadget;
  if (symlink((folder + "/functions/ffs." + options.gadget).c_str(), link.c_str()) != 0 &&
      errno != EEXIST) {
    Fail("linking the function");
  }
}

struct __attribute__((packed)) Interface {
  usb_interface_descriptor interface;
  usb_endpoint_descriptor_no_audio in;
  usb_endpoint_descriptor_no_audio out;
};

Interface InterfaceAt(std::uint16_t packetSize) {
  Interface descriptors{};
  descriptors.interface = {
      USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_VENDOR_SPEC, 0xff, 0xff, 0};
  descriptors.in = {USB_DT_ENDPOINT_SIZE,   USB_DT_ENDPOINT,     0x81,
                    USB_ENDPOINT_XFER_BULK, htole16(packetSize), 0};
  descriptors.out = {USB_DT_ENDPOINT_SIZE,   USB_DT_ENDPOINT,     0x02,
                     USB_ENDPOINT_XFER_BULK, htole16(packetSize), 0};
  return descriptors;
}

// Vendor requests go to the device, not to the interface: FunctionFS hands
// them over only with FUNCTIONFS_ALL_CTRL_RECIP.
int OpenFunction(const std::string& mountPoint) {
  MakeFolder(mountPoint);
  if (mount(options.gadget.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0 &&
      errno != EBUSY) {
    Fail("mounting functionfs");
  }
  const int ep0 = open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0) Fail("opening ep0");
  struct __attribute__((packed)) {
    usb_functionfs_descs_head_v2 head;
    __le32 fullSpeedCount;
    __le32 highSpeedCount;
    Interface fullSpeed;
    Interface highSpeed;
  } descriptors{};
  descriptors.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  descriptors.head.length = htole32(sizeof descriptors);
  descriptors.head.flags =
      htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP);
  descriptors.fullSpeedCount = htole32(3);
  descriptors.highSpeedCount = htole32(3);
  descriptors.fullSpeed = InterfaceAt(64);
  descriptors.highSpeed = InterfaceAt(512);
  if (write(ep0, &descriptors, sizeof descriptors) != static_cast<ssize_t>(sizeof descriptors)) {
    Fail("writing the descriptors");
  }
  const usb_functionfs_strings_head strings{htole32(FUNCTIONFS_STRINGS_MAGIC),
                                            htole32(sizeof(usb_functionfs_strings_head)), 0, 0};
  if (write(ep0, &strings, sizeof strings) != static_cast<ssize_t>(sizeof strings)) {
    Fail("writing the strings");
  }
  inEndpoint = open((mountPoint + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  outEndpoint = open((mountPoint + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (inEndpoint < 0 || outEndpoint < 0) Fail("opening the bulk endpoints");
  return ep0;
}

// A cue that cannot be carried out (plugged twice, say) is recorded, not fatal.
void Plug(bool in) {
  const std::string path = GadgetFolder() + "/UDC";
  const std::string text = in ? FirstUdc() : "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool done =
      fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (fd >= 0) close(fd);
  if (done) {
    Record(in ? "plugged" : "unplugged");
  } else {
    Record("%s failed: %s", in ? "plug" : "unplug", std::strerror(error));
  }
}

std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += pair;
  }
  return text;
}

// What arrives on bulk OUT is what the UART sends. A stalled board leaves
// its OUT endpoint without a request, so the host's transfer waits.
void ReadOut() {
  unsigned char bytes[64];  // one full-speed packet at a time
  for (;;) {
    {
      std::unique_lock hold(stateLock);
      stateChanged.wait(hold, [] { return reading || quitting; });
      if (quitting) return;
    }
    const ssize_t n = read(outEndpoint, bytes, sizeof bytes);
    if (n > 0) {
      std::string state;
      long onTheWireMs = 0;
      {
        const std::lock_guard hold(stateLock);
        state = ft232r::Describe(line);
        onTheWireMs = ft232r::WireTimeMs(line, static_cast<std::size_t>(n));
      }
      Record("out %s | %s", Hex(bytes, static_cast<std::size_t>(n)).c_str(), state.c_str());
      // The chip takes the next packet once its UART has sent this one.
      std::this_thread::sleep_for(std::chrono::milliseconds(onTheWireMs));
    } else if (n < 0 && errno != EINTR) {
      // Not configured, or just unplugged: wait for the host again.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// The chip sends its two status bytes whenever the latency timer runs out
// with nothing else to send.
void SendStatus() {
  const unsigned char status[2] = {ft232r::ModemStatus, ft232r::LineStatus};
  long last = -1;
  while (!quitting) {
    int latency = 16;
    {
      const std::lock_guard hold(stateLock);
      latency = line.latencyMs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    if (write(inEndpoint, status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const long now = Now();
    if (last >= 0) {
      const long gap = now - last;
      long shortest = shortestGapMs.load();
      if (shortest < 0 || gap < shortest) shortestGapMs = gap;
    }
    last = now;
    ++statusPackets;
  }
}

void Unplug() {
  // Not from the thread that answers ep0: unbinding waits for the function.
  std::thread([] { Plug(false); }).detach();
}

void AnswerSetup(int ep0, const usb_ctrlrequest& request) {
  const ft232r::Setup setup{request.bRequestType, request.bRequest, le16toh(request.wValue),
                            le16toh(request.wIndex), le16toh(request.wLength)};
  Record("request %02x %02x %04x %04x %u", setup.requestType, setup.request, setup.value,
         setup.index, setup.length);
  bool known = false;
  std::string before;
  std::string after;
  std::string answer;
  bool pull = false;
  {
    const std::lock_guard hold(stateLock);
    before = ft232r::Describe(line);
    known = ft232r::Apply(setup, line);
    after = ft232r::Describe(line);
    answer = ft232r::Answer(setup, line);
    pull = unplugOnRequest;
    unplugOnRequest = false;
  }
  if (pull) {
    Unplug();
    return;
  }
  const bool in = (setup.requestType & USB_DIR_IN) != 0;
  if (!known) {
    // The other direction stalls the request.
    if (in) {
      [[maybe_unused]] const ssize_t n = read(ep0, nullptr, 0);
    } else {
      [[maybe_unused]] const ssize_t n = write(ep0, nullptr, 0);
    }
    Record("stalled request %02x", setup.request);
    return;
  }
  if (in) {
    [[maybe_unused]] const ssize_t n = write(ep0, answer.data(), answer.size());
  } else {
    char data[64];
    [[maybe_unused]] const ssize_t n =
        read(ep0, data, setup.length < sizeof data ? setup.length : sizeof data);
  }
  if (after != before) Record("line %s", after.c_str());
}

void HandleEvent(int ep0) {
  usb_functionfs_event events[4];
  const ssize_t n = read(ep0, events, sizeof events);
  if (n < 0) {
    // ESHUTDOWN and the like while the gadget leaves the bus: it comes back.
    if (errno != EINTR && errno != EAGAIN)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return;
  }
  for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
    switch (events[i].type) {
    case FUNCTIONFS_SETUP:
      AnswerSetup(ep0, events[i].u.setup);
      break;
    case FUNCTIONFS_ENABLE:
      Record("configured");
      break;
    case FUNCTIONFS_DISABLE:
      Record("deconfigured");
      break;
    default:
      break;
    }
  }
}

void SetReading(bool on) {
  {
    const std::lock_guard hold(stateLock);
    reading = on;
  }
  stateChanged.notify_all();
  // A read already waiting would still take the next packet: interrupt it,
  // which takes its request back from the controller.
  if (!on) pthread_kill(outReader, SIGUSR1);
  Record(on ? "reading" : "stalled");
}

void Command(const std::string& command) {
  if (command == "stall") {
    SetReading(false);
  } else if (command == "read") {
    SetReading(true);
  } else if (command == "unplug") {
    Plug(false);
  } else if (command == "plug") {
    Plug(true);
  } else if (command == "unplug-on-request") {
    const std::lock_guard hold(stateLock);
    unplugOnRequest = true;
  } else if (command == "report") {
    Record("status-packets %ld shortest-gap-ms %ld latency-ms %d", statusPackets.load(),
           shortestGapMs.load(), static_cast<int>(line.latencyMs));
  } else if (command == "quit") {
    quitting = true;
  } else if (!command.empty()) {
    Record("unknown command %s", command.c_str());
  }
}

void ParseOptions(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    std::string* value = name == "--product"   ? &options.product
                         : name == "--serial"  ? &options.serial
                         : name == "--record"  ? &options.record
                         : name == "--control" ? &options.control
                         : name == "--gadget"  ? &options.gadget
                         : name == "--udc"     ? &options.udc
                                               : nullptr;
    if (value == nullptr) {
      std::fprintf(stderr, "tablica-ft232r: unknown option %s\n", argv[i]);
      std::exit(2);
    }
    *value = argv[i + 1];
  }
  if (options.record.empty() || options.control.empty()) {
    std::fprintf(stderr, "usage: tablica-ft232r --record FILE --control FIFO [--product TEXT] "
                         "[--serial TEXT] [--gadget NAME] [--udc NAME]\n");
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ParseOptions(argc, argv);
  record = std::fopen(options.record.c_str(), "a");
  if (record == nullptr) Fail("opening " + options.record);
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  sigaction(SIGUSR1, &interrupt, nullptr);  // no SA_RESTART: a waiting read returns

  if (mkfifo(options.control.c_str(), 0600) != 0 && errno != EEXIST) Fail("making the FIFO");
  // Held open for writing too, so that no writer leaving ends the stream.
  const int control = open(options.control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (control < 0) Fail("opening the FIFO");

  MakeGadget();
  const int ep0 = OpenFunction("/dev/ffs-" + options.gadget);
  std::thread out(ReadOut);
  outReader = out.native_handle();
  out.detach();
  std::thread(SendStatus).detach();
  Record("line %s", ft232r::Describe(line).c_str());
  Plug(true);

  std::string pending;
  while (!quitting) {
    pollfd watched[2] = {{ep0, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("waiting");
    }
    if ((watched[0].revents & POLLIN) != 0) HandleEvent(ep0);
    if ((watched[1].revents & POLLIN) != 0) {
      char text[256];
      const ssize_t n = read(control, text, sizeof text);
      if (n > 0) pending.append(text, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        Command(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }
  Plug(false);
  Record("quit");
  // The endpoint threads may sit in reads and writes that only the host ends.
  std::fflush(nullptr);
  _exit(0);
}
