// The built command and the UUCP lock files of other serial tools: each run
// gets a /run/lock of its own, a folder of the test's shown there.
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "tests/support/expected_text.h"
#include "tests/support/files.h"
#include "tests/support/lock_files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"
#include "tests/support/timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HdbLock;
using testing_support::Invocation;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::TemporaryFolder;

// These are the exact bytes a successful run with the arguments below writes to the port; whole
// frames are compared, so any lock handling that blocks or alters the write shows up as a
// mismatch.
const std::string Row5Frame = testing_support::Bytes({4, 15, 15, 15, 15, 1, 15, 15, 15, 15, 2});

// COM1, as /dev/ttyS0 itself or as a symlink to the adapter's node.
Invocation RunOnCom1(const PseudoTerminal& pty, const TemporaryFolder& locks, bool symlinked) {
  // The arguments are the same in every test; only the device mapping and the lock folder vary.
  Invocation run{{"0", "5", "1", "2"}};
  if (symlinked) {
    // The run sees ttyS0 as a link to ttyUSB7, so another tool may have locked the port under
    // either name.
    run.devices = {{"ttyUSB7", pty.SlavePath()}};
    run.links = {{"ttyS0", "ttyUSB7"}};
  } else {
    run.devices = {{"ttyS0", pty.SlavePath()}};
  }
  // The run's lock folder is taken from the test's own folder, so a test can plant files there and
  // list what the run leaves behind.
  run.lockFolderSource = locks.Path();
  return run;
}

// The names are sorted so that comparisons with expected lists do not depend on directory order.
std::vector<std::string> FilesIn(const TemporaryFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct LiveLockCase {
  std::string lockedName;
  bool symlinked;
};

// A lock held by a live process, under either name of the port, makes the run exit with 1 quickly,
// send nothing and leave both the line settings and the lock file as they were.
TEST(LockFiles, ALiveLockRefusesThePortBeforeItsLineIsTouched) {
  const LiveLockCase cases[] = {
      {"ttyS0", false},
      {"ttyUSB7", true},  // minicom on the adapter's own node
      {"ttyS0", true},    // a tool that locked the symlink's name
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    // The holder's pid is written into the lock, and the test expects it to count as alive.
    const testing_support::LiveProcess holder;
    const std::string lockFile = locks.Path() + "/LCK.." + c.lockedName;
    testing_support::WriteLockFile(lockFile, holder.Pid());
    // A termios snapshot taken before the run; a byte comparison after the run shows whether the
    // run reconfigured the line.
    const termios before = pty.State();

    const Outcome run = testing_support::RunTablica(RunOnCom1(pty, locks, c.symlinked));
    EXPECT_EQ(run.exitCode, 1) << c.lockedName;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(
        run.err,
        std::regex(testing_support::ReportPattern(
            "ECommError", "tablica", "Error accessing specified device \\(Error: 11\\) \\."))))
        << c.lockedName << ": " << run.err;
    // The run must finish under WithoutTheWait, so the refusal cannot come after a timed wait.
    EXPECT_LT(run.took, testing_support::WithoutTheWait);
    // ReadArrived returns whatever reached the port within the given wait; empty means the run
    // sent nothing.
    EXPECT_EQ(pty.ReadArrived(50), "") << c.lockedName;
    const termios after = pty.State();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.lockedName << ": line touched";
    EXPECT_EQ(testing_support::ReadFile(lockFile), HdbLock(holder.Pid()));
    // Only the holder's lock remains, so the run created no lock of its own.
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{"LCK.." + c.lockedName});
  }
}

struct GoneHolderCase {
  std::string lock;
  std::function<std::string()> write;  // the lock's content, written now
  int secondsAgo = 0;                  // when it last changed
};

// A lock whose holder is gone, or whose content names no usable process and has not changed for a
// while, is removed; the run then proceeds as normal and leaves the folder empty.
TEST(LockFiles, ALockWhoseHolderIsGoneIsTakenOver) {
  // Content that names no process is taken over only once it is old, so secondsAgo dates those
  // files 6 seconds back; 2147483648 is one past INT_MAX and does not fit an int.
  const GoneHolderCase cases[] = {
      {"an ended process's", [] { return HdbLock(testing_support::EndedProcessId()); }},
      {"an ended process's, not yet reaped",
       [] {
         // Being static, the ZombieProcess object outlives the lambda's return, so its pid still
         // exists while the run reads it; assigning again drops any earlier one.
         static std::unique_ptr<testing_support::ZombieProcess> zombie;
         zombie = std::make_unique<testing_support::ZombieProcess>();
         return HdbLock(zombie->Pid());
       }},
      {"an empty one left for seconds", [] { return std::string(); }, 6},
      {"garbage left for seconds", [] { return std::string("tablica\n"); }, 6},
      {"binary left for seconds", [] { return std::string("\xC8\x30\0\0", 4); }, 6},
      {"a number above INT_MAX left for seconds", [] { return std::string("2147483648\n"); }, 6},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    testing_support::WriteLockText(locks.Path() + "/LCK..ttyS0", c.write(), c.secondsAgo);
    const Outcome run = testing_support::RunTablica(RunOnCom1(pty, locks, false));
    EXPECT_EQ(run.exitCode, 0) << c.lock << ": " << run.err;
    EXPECT_EQ(run.out + run.err, "") << c.lock;
    EXPECT_EQ(pty.ReadArrived(), Row5Frame) << c.lock;
    // Neither the stale lock nor the run's own lock remains afterwards.
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{}) << c.lock;
  }
}

struct PlantedLockCase {
  std::string planted;
  std::function<void(const std::string& lockFile, const std::string& elsewhere)> plant;
};

// What another user may leave under the lock's name, or a tool be writing
// right now: a live holder, at once.
TEST(LockFiles, ALockThatIsNoPlainFinishedFileRefusesAtOnce) {
  // Anything other than a regular file with finished content counts as held: the run refuses at
  // once and leaves the entry in place.
  const PlantedLockCase cases[] = {
      {"a FIFO", [](const std::string& file, const std::string&) { mkfifo(file.c_str(), 0666); }},
      {"a symlink to a stale lock",
       [](const std::string& file, const std::string& elsewhere) {
         testing_support::WriteLockFile(elsewhere, testing_support::EndedProcessId());
         // The link points at a lock with an ended pid in another folder, yet the link itself
         // still refuses the port.
         symlink(elsewhere.c_str(), file.c_str());
       }},
      {"a folder", [](const std::string& file, const std::string&) { mkdir(file.c_str(), 0755); }},
      {"garbage being written",
       [](const std::string& file, const std::string&) {
         // This content was written just now, unlike the six-second-old garbage above, so it
         // counts as a lock still being written and therefore as held.
         testing_support::WriteLockText(file, "     ");
       }},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    const TemporaryFolder elsewhere;
    const std::string lockFile = locks.Path() + "/LCK..ttyS0";
    // The second path lies outside the lock folder, so only the planted entry shows up in the
    // listing afterwards.
    c.plant(lockFile, elsewhere.Path() + "/LCK..ttyS0");
    const termios before = pty.State();
    const Outcome run = testing_support::RunTablica(RunOnCom1(pty, locks, false));
    EXPECT_EQ(run.exitCode, 1) << c.planted;
    EXPECT_NE(run.err.find("Error accessing specified device (Error: 11) ."), std::string::npos)
        << c.planted << ": " << run.err;
    EXPECT_LT(run.took, testing_support::WithoutTheWait) << c.planted;
    EXPECT_EQ(pty.ReadArrived(50), "") << c.planted;
    const termios after = pty.State();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << c.planted << ": line touched";
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{"LCK..ttyS0"}) << c.planted;
  }
}

// With a read-only lock folder the run cannot create its own lock, yet it still reads existing
// ones and refuses a live holder.
TEST(LockFiles, ALiveHoldersLockRefusesEvenWhereTheRunCannotLockItself) {
  PseudoTerminal pty;
  const TemporaryFolder locks;
  const testing_support::LiveProcess holder;
  testing_support::WriteLockFile(locks.Path() + "/LCK..ttyS0", holder.Pid());
  Invocation run = RunOnCom1(pty, locks, false);
  run.lockFolder = testing_support::LockFolder::ReadOnly;
  const Outcome outcome = testing_support::RunTablica(run);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("Error accessing specified device (Error: 11) ."), std::string::npos)
      << outcome.err;
  EXPECT_EQ(pty.ReadArrived(50), "");
}

// A dialout user after a root run that was killed: in the sticky folder the
// stale lock is root's and cannot be removed, and it protects no one.
TEST(LockFiles, AnotherUsersStaleLockThatCannotBeRemovedLocksNobodyOut) {
  PseudoTerminal pty;
  // The run drops to an unprivileged user, so the slave node must be writable by anyone for the
  // run to open it.
  ASSERT_EQ(chmod(pty.SlavePath().c_str(), 0666), 0);
  const TemporaryFolder locks;
  // In the shared folder the planted lock belongs to the test's user, so the unprivileged run
  // cannot remove it.
  testing_support::MakeShared(locks.Path());
  const std::string lockFile = locks.Path() + "/LCK..ttyS0";
  const pid_t killedRootRun = testing_support::EndedProcessId();
  testing_support::WriteLockFile(lockFile, killedRootRun);
  Invocation run = RunOnCom1(pty, locks, false);
  // setpriv becomes the executable; inserting at the front puts its options and the tablica path
  // ahead of the run's own arguments.
  run.executable = "/usr/bin/setpriv";
  run.arguments.insert(run.arguments.begin(),
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        testing_support::TablicaExecutable()});
  const Outcome outcome = testing_support::RunTablica(run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(outcome.out + outcome.err, "");
  EXPECT_EQ(pty.ReadArrived(), Row5Frame);
  // The stale lock stays byte for byte, and no other file appears, so the run proceeds without a
  // lock of its own.
  EXPECT_EQ(testing_support::ReadFile(lockFile), HdbLock(killedRootRun)) << "root's lock touched";
  EXPECT_EQ(FilesIn(locks), std::vector<std::string>{"LCK..ttyS0"});
}

// While the port is open, the locks for both the node and the link name the run's pid; after the
// run exits, both are gone.
TEST(LockFiles, TheRunHoldsBothNamesOfASymlinkedPortWhileItIsOpenAndNotAfter) {
  PseudoTerminal pty;
  pty.FillUp();  // the write waits its 300 ms: the port stays open that long
  const TemporaryFolder locks;
  const std::string node = locks.Path() + "/LCK..ttyUSB7";
  const std::string link = locks.Path() + "/LCK..ttyS0";
  bool held = false;
  const Outcome run =
      testing_support::RunTablicaDuring(RunOnCom1(pty, locks, true), 0, [&](pid_t pid, int) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!held && std::chrono::steady_clock::now() < end) {
          // Both files must match at the same moment, so a moment with only one of the locks does
          // not count.
          held = testing_support::ReadFile(node) == HdbLock(pid) &&
                 testing_support::ReadFile(link) == HdbLock(pid);
          // info is zeroed first because, with WNOHANG and no child yet exited, si_pid stays 0,
          // which reads as still running.
          siginfo_t info{};
          // WNOWAIT detects the exit without reaping, so the child is still there for
          // RunTablicaDuring to collect.
          waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
          if (info.si_pid == pid) break;
          // A short sleep keeps the poll from spinning while it still catches a hold that lasts
          // the write's wait.
          std::this_thread::sleep_for(2ms);
        }
      });
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(held) << "no lock files with the run's process id while the port was open";
  EXPECT_EQ(FilesIn(locks), std::vector<std::string>{});
}

// The run removes its lock even when it fails after having taken it.
TEST(LockFiles, ARunEndingInTheErrorReportRemovesItsLock) {
  // The lock is taken (a stale one in its place shows it was), then the
  // device turns out to be no terminal.
  const TemporaryFolder locks;
  testing_support::WriteLockFile(locks.Path() + "/LCK..ttyS0", testing_support::EndedProcessId());
  Invocation run{{"0", "5", "1", "2"}, {{"ttyS0", "/dev/null"}}};
  run.lockFolderSource = locks.Path();
  const Outcome outcome = testing_support::RunTablica(run);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.err.find("Error updating CommTimeouts (Error: 25) ."), std::string::npos)
      << outcome.err;
  // The stale lock, once taken over, goes away along with the run's own lock.
  EXPECT_EQ(FilesIn(locks), std::vector<std::string>{});
}

// A read-only or missing lock folder is no reason to refuse: the run writes the frame as usual and
// creates no files.
TEST(LockFiles, WithoutAUsableLockFolderTheRunGoesOnAsBefore) {
  for (const auto kind :
       {testing_support::LockFolder::ReadOnly, testing_support::LockFolder::Missing}) {
    PseudoTerminal pty;
    const TemporaryFolder locks;
    Invocation run = RunOnCom1(pty, locks, false);
    run.lockFolder = kind;
    const Outcome outcome = testing_support::RunTablica(run);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.out + outcome.err, "");
    EXPECT_EQ(pty.ReadArrived(), Row5Frame);
    EXPECT_EQ(FilesIn(locks), std::vector<std::string>{});
  }
}

}  // namespace
