#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "os/interrupt.h"

namespace os {

StopDescriptor WatchStopRequests() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

std::string TakeStopRequest(StopDescriptor requests) {
  signalfd_siginfo info{};
  (void)!read(static_cast<int>(requests), &info, sizeof info);
  return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
}

void RequestStop(std::string_view) { kill(getpid(), SIGTERM); }

}  // namespace os
