// The tty layer on pseudo-terminals: what it leaves to a forked child.
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/tty/tty.h"
#include "tests/support/files.h"
#include "tests/support/lock_files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using testing_support::PseudoTerminal;

// The ttys opened here take lock files: never in the machine's /run/lock.
const bool privateLockFolder = testing_support::UsePrivateLockFolder() || (std::abort(), false);

bool Exclusive(const PseudoTerminal& pty) {
  int exclusive = 0;
  return ioctl(pty.Slave(), TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

TEST(TtyHolds, AForkedChildClosingItsCopyLeavesTheParentsHold) {
  PseudoTerminal pty;
  const std::string path = pty.SlavePath();
  const std::string lockFile = "/run/lock/LCK.." + path.substr(path.rfind('/') + 1);
  os::tty::Tty* tty = nullptr;
  ASSERT_EQ(os::tty::Open(path, tty), 0);
  ASSERT_TRUE(Exclusive(pty));

  const pid_t child = fork();
  if (child == 0) {
    os::tty::Close(tty);
    std::exit(0);  // static clean-up included
  }
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(Exclusive(pty)) << "the child cleared the exclusive mode";
  EXPECT_EQ(testing_support::ReadFile(lockFile), testing_support::HdbLock(getpid()));
  EXPECT_TRUE(os::tty::IsHeld(path));

  EXPECT_TRUE(os::tty::WriteWithin(*tty, "frame", 5, 300).complete);
  os::tty::Close(tty);
  EXPECT_EQ(pty.ReadArrived(), "frame");
  EXPECT_FALSE(Exclusive(pty));
  EXPECT_NE(access(lockFile.c_str(), F_OK), 0) << "left behind";
  EXPECT_FALSE(os::tty::IsHeld(path));
}

}  // namespace
