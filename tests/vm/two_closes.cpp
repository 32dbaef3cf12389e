// Two boards that take nothing, written and then closed by two threads at
// once, in a program with a SIGRTMIN handler of its own, as any program that
// loads the driver library may be: four times as it is, then with no room
// for a queued signal (RLIMIT_SIGPENDING 0). Prints one line of facts per round;
// the host judges them.
//   vm_two_closes LIBRARY SERIAL SERIAL
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>

#include "d2xx/d2xx.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(Clock::now() - start).count());
}

void OwnHandler(int) {}

struct Board {
  d2xx::FT_HANDLE handle = nullptr;
  d2xx::FT_STATUS opened = ~0u, wrote = ~0u, closed = ~0u;
  long closeMs = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vm_two_closes LIBRARY SERIAL SERIAL\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::printf("dlopen=%s\n", dlerror());
    return 1;
  }
  const auto open = reinterpret_cast<d2xx::FT_OpenEx_t>(dlsym(library, "FT_OpenEx"));
  const auto write = reinterpret_cast<d2xx::FT_Write_t>(dlsym(library, "FT_Write"));
  const auto close = reinterpret_cast<d2xx::FT_Close_t>(dlsym(library, "FT_Close"));

  struct sigaction own {};
  own.sa_handler = OwnHandler;
  sigaction(SIGRTMIN, &own, nullptr);

  // The second close starts together with the first or 8 ms after it.
  const struct {
    const char* name;
    int secondAfterMs;
  } rounds[] = {{"plain-together", 0},
                {"plain-8ms-apart", 8},
                {"plain-together", 0},
                {"plain-8ms-apart", 8},
                {"no-signal-queue", 0}};
  for (const auto& [round, secondAfterMs] : rounds) {
    if (std::string(round) == "no-signal-queue") {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_SIGPENDING, &none);
    }
    Board boards[2];
    for (int i = 0; i < 2; ++i) {
      boards[i].opened = open(argv[2 + i], d2xx::FT_OPEN_BY_SERIAL_NUMBER, &boards[i].handle);
    }
    // Each write waits its bound on a board that takes nothing; then both
    // closes start together.
    const auto work = [&](Board& board) {
      static char frame[11] = {4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5};
      d2xx::DWORD written = 0;
      board.wrote = write(board.handle, frame, sizeof frame, &written);
    };
    std::thread first(work, std::ref(boards[0]));
    std::thread second(work, std::ref(boards[1]));
    first.join();
    second.join();
    const auto closing = [&](Board& board) {
      const auto start = Clock::now();
      board.closed = close(board.handle);
      board.closeMs = MsSince(start);
    };
    std::thread a(closing, std::ref(boards[0]));
    std::this_thread::sleep_for(std::chrono::milliseconds(secondAfterMs));
    std::thread b(closing, std::ref(boards[1]));
    a.join();
    b.join();
    struct sigaction now {};
    sigaction(SIGRTMIN, nullptr, &now);
    std::printf(
        "%s alive=1 opened=%lu,%lu wrote=%lu,%lu closed=%lu,%lu close-ms=%ld,%ld "
        "handler=%s\n",
        round, static_cast<unsigned long>(boards[0].opened),
        static_cast<unsigned long>(boards[1].opened), static_cast<unsigned long>(boards[0].wrote),
        static_cast<unsigned long>(boards[1].wrote), static_cast<unsigned long>(boards[0].closed),
        static_cast<unsigned long>(boards[1].closed), boards[0].closeMs, boards[1].closeMs,
        now.sa_handler == OwnHandler ? "own" : "replaced");
    std::fflush(stdout);
  }
  return 0;
}
