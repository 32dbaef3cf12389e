// The link to a board over a pseudo-terminal: one open for several frames,
// the board's wait counted from each frame's departure, failures as values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "board/link.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
using board::LinkStatus;
using Clock = std::chrono::steady_clock;
using testing_support::PseudoTerminal;

// The ttys opened here take lock files: never in the machine's /run/lock.
const bool privateLockFolder = testing_support::UsePrivateLockFolder() || (std::abort(), false);

board::BoardFrame Frame(std::uint8_t row) { return {row, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }

std::string Bytes(const board::BoardFrame& frame) {
  return {reinterpret_cast<const char*>(frame.data()), frame.size()};
}

TEST(BoardLink, OneOpenCarriesSeveralFramesInOrder) {
  PseudoTerminal pty;
  board::Link link;
  ASSERT_EQ(link.OpenCom(pty.SlavePath()), LinkStatus::Delivered);
  for (std::uint8_t row = 1; row <= 3; ++row) {
    EXPECT_EQ(link.Send(Frame(row)).status, LinkStatus::Delivered) << int{row};
    // Still held between frames: no other opener gets in.
    board::Link other;
    EXPECT_THROW(other.OpenCom(pty.SlavePath()), serial::ECommError);
  }
  link.Close();
  EXPECT_EQ(pty.ReadArrived(), Bytes(Frame(1)) + Bytes(Frame(2)) + Bytes(Frame(3)));
}

TEST(BoardLink, TheWaitCountsFromTheFramesDepartureNotFromTheCall) {
  PseudoTerminal pty;
  board::Link link;
  link.OpenCom(pty.SlavePath());
  ASSERT_EQ(link.Send(Frame(1)).status, LinkStatus::Delivered);
  const auto departed = Clock::now();
  std::this_thread::sleep_for(300ms);  // the caller's own work after the frame
  const auto called = Clock::now();
  link.WaitAfterFrame();
  const auto returned = Clock::now();
  EXPECT_GT(returned - departed, 800ms);
  EXPECT_LT(returned - called, 700ms);
}

TEST(BoardLink, WhatIsLeftOfTheWaitShrinksAndEndsWithIt) {
  PseudoTerminal pty;
  board::Link link;
  link.OpenCom(pty.SlavePath());
  ASSERT_EQ(link.Send(Frame(1)).status, LinkStatus::Delivered);
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(link.WaitLeftMs(), 501u);
  link.WaitAfterFrame();
  EXPECT_EQ(link.WaitLeftMs(), 0u);
}

TEST(BoardLink, AFrameTheLineDoesNotTakeIsAValueAfterTheWriteBound) {
  PseudoTerminal pty;
  board::Link link;
  link.OpenCom(pty.SlavePath());
  pty.FillUp();
  const auto start = Clock::now();
  EXPECT_EQ(link.Send(Frame(1)).status, LinkStatus::ComWriteNotComplete);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(board::ComWriteBoundMs));
}

}  // namespace
