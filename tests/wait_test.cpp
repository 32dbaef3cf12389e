#include <gtest/gtest.h>

#include <vector>

#include "board/wait.h"

namespace {

// A tick counter that only moves when the wait sleeps, or on each reading.
struct FakeCounter {
  std::uint32_t now = 0;
  std::uint32_t stepPerReading = 0;
  std::vector<std::uint32_t> sleeps;
  std::vector<std::uint32_t> returnedAt;
};
FakeCounter fake;

std::uint32_t FakeTick() {
  const std::uint32_t reading = fake.now;
  fake.now += fake.stepPerReading;
  return reading;
}
void FakeSleep(std::uint32_t milliseconds) {
  fake.sleeps.push_back(milliseconds);
  fake.now += milliseconds;
}
constexpr board::WaitClock FakeClock{FakeTick, FakeSleep};

std::uint32_t ElapsedAfterWait(std::uint32_t start, std::uint32_t stepPerReading,
                               std::int32_t count = 800) {
  fake = FakeCounter{start, stepPerReading, {}, {}};
  board::WaitMilliseconds(count, FakeClock);
  return fake.now - start;
}

TEST(WaitMilliseconds, SleepsOnceForMoreThanTheCount) {
  ElapsedAfterWait(1000, 0);
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{801}));
}

TEST(WaitMilliseconds, ReturnsOnlyAfterTheCounterAdvancedBy801) {
  // A counter that moves one tick per reading and never on a sleep.
  fake = FakeCounter{0, 1, {}, {}};
  board::WaitClock ticking{FakeTick, [](std::uint32_t) {}};
  board::WaitMilliseconds(800, ticking);
  // Start read at 0; the reading that ends the wait is the first above 800.
  EXPECT_EQ(fake.now, 802u);
}

TEST(WaitMilliseconds, HoldsAcrossTheWrapOfTheCounter) {
  for (std::uint32_t start : {0xFFFFFFFFu - 400u, 0xFFFFFFFFu, 0x7FFFFFFFu - 10u}) {
    EXPECT_GE(ElapsedAfterWait(start, 0), 801u) << start;
    EXPECT_LE(ElapsedAfterWait(start, 0), 802u) << start;
  }
}

TEST(WaitMilliseconds, SleepsOnlyForWhatIsLeftWhenWokenEarly) {
  // Each reading costs 300 ticks: the first rest is 801 - 300.
  ElapsedAfterWait(5, 300);
  ASSERT_FALSE(fake.sleeps.empty());
  EXPECT_EQ(fake.sleeps.front(), 501u);
}

TEST(WaitMilliseconds, ACounterGoingBackSleepsNoLongerThanTheWholeWait) {
  std::uint32_t readings[] = {1000, 900, 1000, 1802};
  static std::uint32_t* next;
  next = readings;
  fake = FakeCounter{};
  board::WaitClock backwards{[] { return *next++; }, FakeSleep};
  board::WaitMilliseconds(800, backwards);
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{801, 801}));
}

TEST(WaitMilliseconds, NegativeCountReturnsAtOnce) {
  EXPECT_EQ(ElapsedAfterWait(7, 0, -1), 0u);
  EXPECT_TRUE(fake.sleeps.empty());
}

TEST(WaitFrom, AStopConditionEndsTheWaitAtTheNextWakeUp) {
  // Each sleep is cut short after 100 ticks, as by a signal; the stop holds
  // from its third look on.
  static int looks;
  looks = 0;
  fake = FakeCounter{};
  const board::WaitClock wokenEarly{FakeTick, [](std::uint32_t milliseconds) {
                                      fake.sleeps.push_back(milliseconds);
                                      fake.now += 100;
                                    }};
  board::WaitFrom(0, 800, wokenEarly, [] { return ++looks >= 3; });
  EXPECT_EQ(fake.now, 200u);
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{801, 701}));
}

TEST(WaitFrom, CountsFromTheStartItIsGivenNotFromTheCall) {
  fake = FakeCounter{1300, 0, {}, {}};
  board::WaitFrom(1000, 800, FakeClock);
  EXPECT_EQ(fake.sleeps, (std::vector<std::uint32_t>{501}));
}

// What a loop that waits in its own poll takes as its timeout: what WaitFrom
// would sleep next, 0 once it would return.
TEST(WaitLeftFrom, IsWhatWaitFromWouldSleepNext) {
  struct Case {
    const char* name;
    std::uint32_t start;
    std::int32_t count;
    std::uint32_t now;
    std::uint32_t left;
  };
  const Case cases[] = {
      {"at the start", 1000, 800, 1000, 801},
      {"part way", 1000, 800, 1300, 501},
      {"at the count", 1000, 800, 1800, 1},
      {"past the count", 1000, 800, 1801, 0},
      {"across the wrap", 0xFFFFFFFFu - 99u, 800, 200, 501},
      {"a counter gone back", 1000, 800, 900, 801},
      {"a negative count", 7, -1, 7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(board::WaitLeftFrom(c.start, c.count, c.now), c.left) << c.name;
  }
}

}  // namespace
