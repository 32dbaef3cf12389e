#include "tests/support/interposed_calls.h"

#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace testing_support {
namespace {

std::atomic<int> writePollFailure{0};

std::mutex recordGuard;
bool recording = false;
std::vector<speed_t> recorded;

template <typename Function> Function* Real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void FailNextWritePoll(int error) { writePollFailure = error; }

void RecordLineSets() {
  const std::lock_guard hold(recordGuard);
  recording = true;
  recorded.clear();
}

std::vector<speed_t> TakeRecordedLineSets() {
  const std::lock_guard hold(recordGuard);
  recording = false;
  return std::move(recorded);
}

}  // namespace testing_support

// The C library declares poll's array write-only; the caller has filled it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" __attribute__((visibility("default"))) int poll(pollfd* watched, nfds_t count,
                                                           int timeout) {
  using testing_support::writePollFailure;
  if (count == 1 && (watched->events & POLLOUT) != 0) {
    if (const int error = writePollFailure.exchange(0)) {
      errno = error;
      return -1;
    }
  }
  static auto* const real = testing_support::Real<int(pollfd*, nfds_t, int)>("poll");
  return real(watched, count, timeout);
}

extern "C" __attribute__((visibility("default"))) int tcsetattr(int fd, int when,
                                                                const termios* state) {
  {
    const std::lock_guard hold(testing_support::recordGuard);
    if (testing_support::recording) testing_support::recorded.push_back(cfgetospeed(state));
  }
  static auto* const real = testing_support::Real<int(int, int, const termios*)>("tcsetattr");
  return real(fd, when, state);
}
