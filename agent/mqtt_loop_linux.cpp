#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "agent/agent_loop.h"

namespace agent {

Ms Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Ms>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Log(const std::string& line) {
  const std::string text = "tablica-agent: " + line + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

std::string AttemptFailure(int socket, short revents) {
  if ((revents & (POLLERR | POLLHUP | POLLRDHUP)) == 0) return {};
  int error = 0;
  socklen_t length = sizeof error;
  getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
  // The library's own read or write may have taken the error already.
  if (error != 0) return std::strerror(error);
  if ((revents & POLLHUP) != 0) return "the connection was refused or reset";
  return "the broker closed the connection";
}

int RunAgent(const Options& options, const Secrets& secrets, const rates::Layout* layout,
             const std::string& version, std::optional<std::uint64_t> shownSerial) {
  const os::StopDescriptor stops = os::WatchStopRequests();
  std::signal(SIGPIPE, SIG_IGN);
  return RunLoop(options, secrets, layout, version, shownSerial, stops);
}

}  // namespace agent
