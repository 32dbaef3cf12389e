// Many runs, and runs that die, against one pseudo-terminal.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>

#include "board/frame.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Invocation;
using testing_support::OpenDescriptorsOf;
using testing_support::Outcome;
using testing_support::PseudoTerminal;

std::string FrameBytes(const board::BoardFrame& frame) {
  return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
}

TEST(Soak, TwoHundredRunsDeliverEveryFrameWholeAndInOrder) {
  PseudoTerminal pty;
  for (int i = 0; i < 200; ++i) {
    const int row = 1 + i % 32;
    const std::string buying = std::to_string(i) + "." + std::to_string(i % 7);
    const std::string selling = std::to_string(1000 + i) + ",";
    const Outcome run = testing_support::RunTablica(
        Invocation{{"0", std::to_string(row), buying, selling}, {{"ttyS0", pty.SlavePath()}}});
    ASSERT_EQ(run.exitCode, 0) << "run " << i << ": " << run.err;
    ASSERT_EQ(pty.ReadArrived(), FrameBytes(board::RatesFrame(row, buying, selling)))
        << "run " << i;
  }
}

TEST(Soak, DuringTheWaitOnlyTheStandardStreamsAreOpen) {
  PseudoTerminal pty;
  std::set<std::string> open;
  const Outcome run = testing_support::RunTablicaDuring(
      Invocation{{"0", "5", "1", "2"}, {{"ttyS0", pty.SlavePath()}}}, 400,
      [&](pid_t pid, int) { open = OpenDescriptorsOf(pid); });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(open, (std::set<std::string>{"0", "1", "2"}));
}

TEST(Soak, ARunKilledDuringItsWaitLeavesThePortFree) {
  PseudoTerminal pty;
  const Outcome killed = testing_support::RunTablicaDuring(
      Invocation{{"0", "5", "1", "2"}, {{"ttyS0", pty.SlavePath()}}}, 400,
      [](pid_t pid, int) { kill(pid, SIGKILL); });
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(pty.ReadArrived().size(), 11u);

  const Outcome next =
      testing_support::RunTablica(Invocation{{"0", "6", "1", "2"}, {{"ttyS0", pty.SlavePath()}}});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(pty.ReadArrived(), FrameBytes(board::RatesFrame(6, "1", "2")));
}

TEST(Soak, ARunKilledWhileItHoldsThePortLeavesItFree) {
  PseudoTerminal pty;
  pty.FillUp();  // the run's write now waits on the line, with the port open
  const Outcome killed = testing_support::RunTablicaDuring(
      Invocation{{"0", "5", "1", "2"}, {{"ttyS0", pty.SlavePath()}}}, 150,
      [](pid_t pid, int) { kill(pid, SIGKILL); });
  EXPECT_EQ(killed.signal, SIGKILL);

  // Drain the line, then the next run opens the port as if nothing happened.
  while (!pty.ReadArrived(50).empty()) {
  }
  const Outcome next =
      testing_support::RunTablica(Invocation{{"0", "7", "1", "2"}, {{"ttyS0", pty.SlavePath()}}});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(pty.ReadArrived(), FrameBytes(board::RatesFrame(7, "1", "2")));
}

}  // namespace
