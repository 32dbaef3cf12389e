#include "tests/support/interposed_calls.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

std::atomic<int> writePollFailure{0};

std::mutex queueGuard;
int fakeQueued = -1;
int fakeDrainedPerLook = 0;

std::atomic<int> lineSetDelay{0};
std::atomic<int> outputFlushes{0};

std::mutex recordGuard;
bool recording = false;
std::vector<speed_t> recorded;

template <typename Function> Function* Real(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void FailNextWritePoll(int error) { writePollFailure = error; }

void FakeOutputQueue(int queued, int drainedPerLook) {
  const std::lock_guard hold(queueGuard);
  fakeQueued = queued;
  fakeDrainedPerLook = drainedPerLook;
}

int CountOutputFlushes() { return outputFlushes.exchange(0); }

void SlowNextLineSet(int milliseconds) { lineSetDelay = milliseconds; }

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
  if (const int delay = testing_support::lineSetDelay.exchange(0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  static auto* const real = testing_support::Real<int(int, int, const termios*)>("tcsetattr");
  return real(fd, when, state);
}

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* const argument = va_arg(rest, void*);
  va_end(rest);
  if (request == TIOCOUTQ) {
    const std::lock_guard hold(testing_support::queueGuard);
    if (testing_support::fakeQueued >= 0) {
      *static_cast<int*>(argument) = testing_support::fakeQueued;
      testing_support::fakeQueued =
          std::max(0, testing_support::fakeQueued - testing_support::fakeDrainedPerLook);
      return 0;
    }
  }
  static auto* const real = testing_support::Real<int(int, unsigned long, void*)>("ioctl");
  return real(fd, request, argument);
}

extern "C" __attribute__((visibility("default"))) int tcflush(int fd, int queue) {
  if (queue == TCOFLUSH || queue == TCIOFLUSH) ++testing_support::outputFlushes;
  static auto* const real = testing_support::Real<int(int, int)>("tcflush");
  return real(fd, queue);
}
