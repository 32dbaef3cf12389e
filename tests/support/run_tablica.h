#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

enum class StandardOutput { Pipe, ReaderGone, Closed };

// /run/lock as a run sees it, where the serial tools keep their lock files.
enum class LockFolder { Private, ReadOnly, Missing };

struct Invocation {
  std::vector<std::string> arguments;
  // Names under /dev, such as "ttyS0", and the file each one shows.
  std::vector<std::pair<std::string, std::string>> devices;
  // Written to standard input, which is then closed; nullopt leaves it open
  // for the caller (RunTablicaDuring, RunTablicaAnsweringLater).
  std::optional<std::string> input = std::string();
  std::vector<std::string> environment;
  StandardOutput output = StandardOutput::Pipe;
  std::string executable;  // the built tablica unless set
  bool privateDev = true;  // off for programs that bring their own device map (Wine)
  // Symlinks in the private /dev: the name, and the entry it points to.
  std::vector<std::pair<std::string, std::string>> links;
  // A run with a private /dev always gets a /run/lock of its own (Private
  // unless said otherwise); one without gets one only when this is set.
  std::optional<LockFolder> lockFolder;
  // The folder shown as its /run/lock; empty for an empty one.
  std::string lockFolderSource;
};

struct Outcome {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
};

// What a measurement watches besides the run's own streams.
struct RunWatch {
  int line = -1;  // read while the run goes on, each arrival passed to arrived
  std::function<void(std::string_view)> arrived;
  std::function<void(const rusage&)> ended;  // the run's own resource use
};

// Runs the program as a user would, in a mount namespace of its own whose
// /dev holds only the devices given; the real /dev is never touched.
Outcome RunTablica(const Invocation& run, const RunWatch& watch = {});

// Starts the run with standard input open; sends line after waitMs and
// records whether the program had ended by then.
Outcome RunTablicaAnsweringLater(const Invocation& run, int waitMs, const std::string& line,
                                 bool& endedBeforeAnswer);

// Starts the run with standard input open; after waitMs calls during with the
// run's process id and its standard input, then collects the outcome.
Outcome RunTablicaDuring(const Invocation& run, int waitMs,
                         const std::function<void(pid_t, int)>& during);

std::string TablicaExecutable();

// Gives this process, and every run it starts, a mount namespace of its
// own with an empty /run/lock, so the lock files of the ttys a test opens
// never reach the machine's. Call it before any thread starts; true when done.
bool UsePrivateLockFolder();

}  // namespace testing_support
