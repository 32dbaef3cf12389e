// A USB run through the Linux driver library against a COM run, side by side,
// both on ttys mocked by umockdev (a board on ttyUSB0, ttyS0 for COM1), and
// the cost of the library's listing on this machine's own ttys; the lock
// files the runs take stay in a private /run/lock:
//   usb_run [runs]
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d2xx/d2xx.h"
#include "tests/built_paths.h"
#include "tests/support/mock_usb.h"
#include "tests/support/run_tablica.h"

// The benchmark's own environment, copied into each child after the two variables RunOnce sets.
extern char** environ;

namespace {

// One spawned run: wall ms from just before posix_spawn until wait4 returns, and the child's CPU
// from wait4's rusage.
struct Cost {
  double wallMs, cpuMs;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds and microseconds of user and system time are summed separately, then joined in ms.
double CpuMs(const rusage& usage) {
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Spawns the built tablica with the given arguments, umockdev's preload and the driver folder on
// the library path, and waits for it; a failed spawn, a signal or a nonzero exit ends the
// benchmark.
Cost RunOnce(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{built::Tablica};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // main refuses to start with LD_PRELOAD set, so the inherited variables add no second preload.
  std::vector<std::string> environment{"LD_PRELOAD=libumockdev-preload.so.0",
                                       std::string("LD_LIBRARY_PATH=") + built::DriverDir};
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 are reopened on /dev/null, input read-only and both outputs write-only, so
  // the child's output does not mix into the tables.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the child's own resource use, so the CPU counted is tablica's and not the
  // benchmark's.
  wait4(pid, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: ended badly\n", argv[0], argv[1]);
    std::exit(1);
  }
  return {wall, CpuMs(usage)};
}

// CPU per FT_CreateDeviceInfoList plus FT_GetDeviceInfoList, on the real /sys.
double ListingCpuUs(int rounds, unsigned& listed) {
  // The driver library is loaded straight into this process without umockdev, so the listing walks
  // the machine's real ttys.
  const std::string path = std::string(built::DriverDir) + "/libqvd2xx.so";
  void* library = dlopen(path.c_str(), RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  auto create =
      reinterpret_cast<d2xx::FT_CreateDeviceInfoList_t>(dlsym(library, "FT_CreateDeviceInfoList"));
  auto get = reinterpret_cast<d2xx::FT_GetDeviceInfoList_t>(dlsym(library, "FT_GetDeviceInfoList"));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  // Each round asks for the count, sizes the records to it and fetches them; listed keeps the last
  // round's count.
  for (int i = 0; i < rounds; ++i) {
    d2xx::DWORD count = 0;
    create(&count);
    std::vector<d2xx::FT_DEVICE_LIST_INFO_NODE> records(count);
    get(records.data(), &count);
    listed = count;
  }
  getrusage(RUSAGE_SELF, &after);
  // The CPU of all rounds in ms, turned into us per round; e.g. 50 ms over 1000 rounds gives 50 us
  // each.
  return (CpuMs(after) - CpuMs(before)) * 1000.0 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  // A preload in this process would also catch the listing's reads of /sys, which have to see the
  // real machine.
  if (std::getenv("LD_PRELOAD") != nullptr) {
    std::fprintf(stderr, "run without LD_PRELOAD: the listing is measured on the real /sys\n");
    return 1;
  }
  // The runs' lock files go to a /run/lock of the benchmark's own, never the
  // machine's.
  if (!testing_support::UsePrivateLockFolder()) return 1;
  unsigned listed = 0;
  const double listingUs = ListingCpuUs(1000, listed);
  // Every entry under /sys/class/tty is counted, to set the listing's cost against how many ttys
  // it had to look at.
  std::size_t ttys = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/sys/class/tty"))
    ++ttys;

  // The mocked board on ttyUSB0 and the plain ttyS0 for COM1 are set up once and serve every run
  // below.
  testing_support::MockUsb usb;
  usb.Add({});
  usb.AddPlainTty("ttyS0");
  std::vector<double> comWall, comCpu, usbWall, usbCpu;
  for (int i = 0; i < runs; ++i) {
    const Cost com = RunOnce({"0", "5", "4.1234", "4.2345"});
    const Cost overUsb = RunOnce({"USB", "5", "4.1234", "4.2345"});
    // Each round has to leave 11 bytes on each mocked tty, or no figure is printed.
    if (usb.ReadArrived("ttyS0").size() != 11 || usb.ReadArrived("ttyUSB0").size() != 11) {
      std::fprintf(stderr, "a frame did not arrive\n");
      return 1;
    }
    comWall.push_back(com.wallMs);
    comCpu.push_back(com.cpuMs);
    usbWall.push_back(overUsb.wallMs);
    usbCpu.push_back(overUsb.cpuMs);
  }
  std::printf("One frame, median of %d runs each, both under umockdev's preload\n\n", runs);
  std::printf("| run | wall ms | CPU ms |\n|---|---:|---:|\n");
  std::printf("| COM1 (`tablica 0 5 4.1234 4.2345`) | %.0f | %.2f |\n", Median(comWall),
              Median(comCpu));
  std::printf("| USB (`tablica USB 5 4.1234 4.2345`) | %.0f (%.2fx) | %.2f (%.2fx) |\n\n",
              Median(usbWall), Median(usbWall) / Median(comWall), Median(usbCpu),
              Median(usbCpu) / Median(comCpu));
  std::printf("Listing on this machine's /sys (%zu ttys, %u of them on USB): %.1f us CPU each, "
              "mean of 1000\n",
              ttys, listed, listingUs);
  return 0;
}
