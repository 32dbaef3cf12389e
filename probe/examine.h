#pragma once
#include "probe/report.h"

namespace probe {

// Binds the driver library as tablica does, asks it what tablica's USB run
// asks, and with open also opens and closes the board found. Never writes.
// The library stays bound until ftdi::UnloadDriver.
DriverFacts ExamineDriver(bool open);

}  // namespace probe
