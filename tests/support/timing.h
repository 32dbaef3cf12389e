#pragma once
// Bounds on durations that a test measures from outside the program: with
// its own clock, when its own code gets round to it. On a loaded machine
// under AddressSanitizer that can be well after the program acted, so a
// lower bound is taken from a moment the test knows came first (the start of
// the run) or allows for that lateness, and an upper bound leaves the program
// several times what it needs.
#include <chrono>

namespace testing_support {

// How late this process may be to stamp bytes its reader gets. A reader
// that is late for one frame and on time for the next sees them closer
// together than they were sent. Several times the scheduling delays seen on
// two busy cores, and still a quarter of the board's 800 ms wait, so frames
// sent together or at a quicker pace still show.
constexpr std::chrono::milliseconds ReaderAllowance{200};

// What ends "at once" ends within this: the call or the run does nothing
// long, but it, and the test's look at the clock after it, may wait for a
// processor. Short of every wait a fault would show (the 5 s write bound,
// the rows of a fill that goes on).
constexpr std::chrono::milliseconds AtOnce{1000};

// A run that ends before this has not done the board's 800 ms wait. It
// cannot be more generous and still tell the two apart; the run's own start
// and work take some tens of milliseconds even under AddressSanitizer.
constexpr std::chrono::milliseconds WithoutTheWait{800};

// When a board is in step again after the network to its broker was cut for
// half a minute without a reset, counted from the link's return. The agent's
// keep-alive of 10 s finds the break 10 to 22 s into it (a ping a keep-alive
// after the last packet out, which may be a status sent as the cut begins,
// and its verdict a keep-alive later); then each attempt, under the back-off
// of 1 s, 2 s and so on, is given a keep-alive, its SYN retried by the kernel
// 1, 3 and 7 s in. The worst is an attempt whose last SYN went out just
// before the return: it ends 3 s later and the next starts after up to 2.5 s,
// 5.5 s in all (2 to 3 s is usual). Then three rows, 800 ms apart, and the
// status: about 7.5 s at worst, 6.9 s the worst measured. Twice that leaves a
// loaded machine its lateness and still fails an agent that waits for TCP's
// own retry of the lost table, 25 s or more after the return.
constexpr std::chrono::milliseconds CaughtUpAfterACut{15000};

}  // namespace testing_support
