#include <winsock2.h>
#include <windows.h>

#include "agent/agent_loop.h"
#include "os/console.h"
#include "os/files.h"
#include "os/service.h"

namespace agent {
namespace {

// The name the install script gives the service, which its ACLs name as
// NT SERVICE\tablica-agent.
constexpr const char* ServiceName = "tablica-agent";

}  // namespace

// libmosquitto's clock on Windows, in whole seconds there.
Ms Now() { return static_cast<Ms>(GetTickCount64()); }

// Standard error is the console's, or the service's agent.log.
void Log(const std::string& line) {
  (void)os::WriteStandardError("tablica-agent: " + line + "\r\n");
}

std::string AttemptFailure(int socket, short revents) {
  if ((revents & (POLLERR | POLLHUP)) == 0) return {};
  int error = 0;
  int length = sizeof error;
  getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
             &length);
  // The library's own read or write may have taken the error already.
  if (error != 0) return os::ErrorText(error);
  if ((revents & POLLHUP) != 0) return "the connection was refused or reset";
  return "the broker closed the connection";
}

int RunAgent(const Options& options, const Secrets& secrets, const rates::Layout* layout,
             const std::string& version, std::optional<std::uint64_t> shownSerial) {
  const os::StopDescriptor stops = os::WatchStopRequests();
  const auto body = [&] { return RunLoop(options, secrets, layout, version, shownSerial, stops); };
  int code = options.service ? os::RunService(ServiceName, body) : body();
  if (code == os::NotStartedAsService) {
    Log(std::string("--service: not started as a service: this is the program the service ") +
        ServiceName + " runs (sc start " + ServiceName + ")");
    code = 1;
  }
  return code;
}

}  // namespace agent
