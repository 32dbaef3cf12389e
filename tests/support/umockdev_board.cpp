// Runs a command beside one board on a USB tty mocked by umockdev, and
// prints what reached the tty and how its line was set:
//   umockdev_board COMMAND [ARGUMENT...]
//   -> "04 14 01 ... 05 raw 1200 8N1", exit status of the command
#include <termios.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mock_usb.h"
#include "tests/support/run_tablica.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: umockdev_board COMMAND [ARGUMENT...]\n");
    return 2;
  }
  testing_support::MockUsb usb;
  usb.Add({});
  testing_support::Invocation run{std::vector<std::string>(argv + 2, argv + argc)};
  run.executable = argv[1];
  run.privateDev = false;
  run.lockFolder = testing_support::LockFolder::Private;  // the machine's is never touched
  run.environment = {"LD_PRELOAD=libumockdev-preload.so.0"};
  const testing_support::Outcome outcome = testing_support::RunTablica(run);

  std::string report;
  for (const char c : usb.ReadArrived("ttyUSB0")) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned char>(c));
    report += hex;
  }
  const termios line = usb.State("ttyUSB0");
  const bool raw = (line.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (line.c_oflag & OPOST) == 0;
  const bool eightNOne = (line.c_cflag & CSIZE) == CS8 && (line.c_cflag & (PARENB | CSTOPB)) == 0;
  report += std::string(raw ? "raw" : "cooked") + (cfgetospeed(&line) == B1200 ? " 1200" : " ?") +
            (eightNOne ? " 8N1" : " ?");
  std::printf("%s\n", report.c_str());
  std::fputs(outcome.err.c_str(), stderr);
  return outcome.exitCode;
}
