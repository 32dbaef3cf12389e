#pragma once
// What tablica-probe says: its report as text over what it found.
#include <string>
#include <vector>

#include "os/serial_ports.h"
#include "probe/facts.h"
#include "probe/verdict.h"
#include "probe/wording.h"

namespace probe {

std::string DescribeDriver(const DriverFacts& facts);
std::string DescribePorts(const std::vector<os::SerialPortName>& ports);
// Everything, in order, ending with the verdict and the serial ports.
std::string Report(const DriverFacts& facts, const std::vector<os::SerialPortName>& ports);

extern const char HelpText[];

}  // namespace probe
