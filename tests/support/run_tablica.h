#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

enum class StandardOutput { Pipe, ReaderGone, Closed };

struct Invocation {
  std::vector<std::string> arguments;
  // Names under /dev, such as "ttyS0", and the file each one shows.
  std::vector<std::pair<std::string, std::string>> devices;
  // Written to standard input, which is then closed; nullopt leaves it open
  // until the caller's writeLater is sent.
  std::optional<std::string> input = std::string();
  std::vector<std::string> environment;
  StandardOutput output = StandardOutput::Pipe;
  std::string executable;  // the built tablica unless set
  int watchLine = -1;      // a pseudo-terminal master whose arrivals are timed
  bool privateDev = true;  // off for programs that bring their own device map (Wine)
};

struct Outcome {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
  std::chrono::microseconds cpu{};       // user and system time of the run
  long peakMemoryKb = 0;
  std::string line;                      // what arrived on watchLine
  std::chrono::microseconds lastByteAt{};  // from the start of the run
};

// Runs the program as a user would, in a mount namespace of its own whose
// /dev holds only the devices given; the real /dev is never touched.
Outcome RunTablica(const Invocation& run);

// Starts the run with standard input open; sends line after waitMs and
// records whether the program had ended by then.
Outcome RunTablicaAnsweringLater(const Invocation& run, int waitMs, const std::string& line,
                                 bool& endedBeforeAnswer);

// Starts the run with standard input open; after waitMs calls during with the
// run's process id and its standard input, then collects the outcome.
Outcome RunTablicaDuring(const Invocation& run, int waitMs,
                         const std::function<void(pid_t, int)>& during);

std::string TablicaExecutable();

}  // namespace testing_support
