// tablica-probe: tells why a board is not reached, without writing to it.
#include <string>
#include <string_view>

#include "link/usb/ftdi.h"
#include "os/console.h"
#include "os/serial_ports.h"
#include "probe/examine.h"
#include "probe/report.h"

// Takes --open and --help; any other option prints the help to standard error and exits 2. It then
// gathers the facts, unloads the driver library and prints the report with the serial ports. The
// exit status is 0 only when the verdict is Reached or ReachedAndOpened, and 1 otherwise.
int main(int argc, char** argv) {
  os::PrepareConsole();
  bool open = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      os::WriteStandardOutput(probe::HelpText);
      return 0;
    }
    if (option == "--open") {
      open = true;
      continue;
    }
    os::WriteStandardError("tablica-probe: unknown option \"" + std::string(option) + "\"\n" +
                           probe::HelpText);
    return 2;
  }

  const probe::DriverFacts facts = probe::ExamineDriver(open);
  ftdi::UnloadDriver();
  os::WriteStandardOutput(probe::Report(facts, os::ListSerialPorts()));
  return probe::ExitCode(probe::Judge(facts));
}
