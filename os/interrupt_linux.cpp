#include <time.h>

#include <csignal>

#include "os/interrupt.h"

namespace os {
namespace {

volatile std::sig_atomic_t interrupted = 0;

void Note(int) { interrupted = 1; }

}  // namespace

void CatchInterrupts() {
  // No SA_RESTART is needed: the tty layer and the sleeps carry on after EINTR
  // by themselves, so a frame already started is finished.
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal closing would otherwise end the process at once, in the
  // middle of a frame and with its lock files left behind.
  sigaction(SIGHUP, &action, nullptr);
}

bool Interrupted() { return interrupted != 0; }

// A handler without SA_RESTART ends nanosleep early with EINTR.
void SleepUnlessInterrupted(std::uint32_t milliseconds) {
  if (Interrupted()) return;
  const timespec span{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000L};
  nanosleep(&span, nullptr);
}

void InterruptHandled() {}

}  // namespace os
