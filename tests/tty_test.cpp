// The tty layer on pseudo-terminals: what it leaves to a forked child, how
// a close ends on a line that drains and on one that takes nothing, and the
// lock files it takes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/tty/lock_files.h"
#include "os/tty/tty.h"
#include "tests/support/files.h"
#include "tests/support/interposed_calls.h"
#include "tests/support/lock_files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using namespace std::chrono_literals;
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

std::string LockFileOf(const PseudoTerminal& pty) {
  const std::string& path = pty.SlavePath();
  return "/run/lock/LCK.." + path.substr(path.rfind('/') + 1);
}

using SeenIn = os::tty::PortHolder::SeenIn;

// What a case sets up, kept while the port is looked at, and the process
// number its lock names.
struct Holding {
  std::shared_ptr<void> keep;
  pid_t pid = 0;
};

// A lock the tty layer takes over names nobody; one it would refuse names
// whom it can, in a lock file before /proc/locks.
struct HolderCase {
  const char* lock;
  std::function<Holding(const std::string& tty, const std::string& lockFile)> hold;
  std::optional<SeenIn> seenIn;  // nullopt: nobody holds the port
};

TEST(TtyHolder, IsNamedWhereTheTtyLayerWouldRefuseThePort) {
  const auto text = [](std::string content, int secondsAgo = 0) {
    return [=](const std::string&, const std::string& lockFile) {
      testing_support::WriteLockText(lockFile, content, secondsAgo);
      return Holding{};
    };
  };
  const auto live = [](bool hdb) {
    return [=](const std::string&, const std::string& lockFile) {
      auto holder = std::make_shared<testing_support::LiveProcess>();
      testing_support::WriteLockText(lockFile, hdb ? testing_support::HdbLock(holder->Pid())
                                                   : std::to_string(holder->Pid()));
      return Holding{holder, holder->Pid()};
    };
  };
  // A process of the test's own takes the lock on the tty; an open file
  // description's lock names no process.
  const auto lockedBy = [](void (*take)(int fd), bool named) {
    return [=](const std::string& tty, const std::string&) {
      auto holder = std::make_shared<testing_support::LiveProcess>(
          [&] { take(open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)); });
      return Holding{holder, named ? holder->Pid() : 0};
    };
  };
  const HolderCase cases[] = {
      {"none", [](const std::string&, const std::string&) { return Holding{}; }, std::nullopt},
      {"a live process's", live(true), SeenIn::LockFile},
      {"a live process's number without a newline", live(false), SeenIn::LockFile},
      {"an ended process's",
       [](const std::string&, const std::string& file) {
         testing_support::WriteLockFile(file, testing_support::EndedProcessId());
         return Holding{};
       },
       std::nullopt},
      {"an ended process's, not yet reaped",
       [](const std::string&, const std::string& file) {
         auto zombie = std::make_shared<testing_support::ZombieProcess>();
         testing_support::WriteLockFile(file, zombie->Pid());
         return Holding{zombie, 0};
       },
       std::nullopt},
      {"process 0's", text("         0\n"), std::nullopt},
      {"a negative number", text("-5\n"), std::nullopt},
      {"empty, being written", text(""), SeenIn::LockFile},
      {"two numbers, being written", text("12 34\n"), SeenIn::LockFile},
      {"binary, being written", text(std::string("\x10\0\0\0", 4)), SeenIn::LockFile},
      {"empty, left for seconds", text("", 6), std::nullopt},
      {"two numbers, left for seconds", text("12 34\n", 6), std::nullopt},
      {"a FIFO",
       [](const std::string&, const std::string& file) {
         mkfifo(file.c_str(), 0666);
         return Holding{};
       },
       SeenIn::LockFile},
      {"a flock", lockedBy([](int fd) { flock(fd, LOCK_EX | LOCK_NB); }, true), SeenIn::ProcLocks},
      {"a POSIX lock",
       lockedBy(
           [](int fd) {
             struct flock lock {
               .l_type = F_WRLCK
             };
             fcntl(fd, F_SETLK, &lock);
           },
           true),
       SeenIn::ProcLocks},
      {"an open file description's lock",
       lockedBy(
           [](int fd) {
             struct flock lock {
               .l_type = F_RDLCK
             };
             fcntl(fd, F_OFD_SETLK, &lock);
           },
           false),
       SeenIn::ProcLocks},
      {"a run's own, lock file and flock",
       [](const std::string& tty, const std::string&) {
         auto run = std::make_shared<testing_support::LiveProcess>([&] {
           os::tty::Tty* held = nullptr;
           os::tty::Open(tty, held);
         });
         return Holding{run, run->Pid()};
       },
       SeenIn::LockFile},
  };
  std::string program = testing_support::ReadFile("/proc/self/comm");
  program.pop_back();  // a forked holder's name is this one's
  for (const auto& c : cases) {
    PseudoTerminal pty;
    const std::string lockFile = LockFileOf(pty);
    const Holding holding = c.hold(pty.SlavePath(), lockFile);
    const auto holder = os::tty::HolderOf(pty.SlavePath());
    EXPECT_EQ(os::tty::IsHeld(pty.SlavePath()), c.seenIn.has_value()) << c.lock;
    EXPECT_EQ(holder.has_value(), c.seenIn.has_value()) << c.lock;
    if (holder && c.seenIn) {
      EXPECT_EQ(holder->seenIn, *c.seenIn) << c.lock;
      EXPECT_EQ(holder->pid, holding.pid) << c.lock;
      EXPECT_EQ(holder->program, holding.pid > 0 ? program : "") << c.lock;
      EXPECT_EQ(holder->lockFile, *c.seenIn == SeenIn::LockFile ? lockFile : "") << c.lock;
    }
    std::remove(lockFile.c_str());
  }
}

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

struct CloseCase {
  std::string line;
  int drainedPerLook;  // of 4096 bytes queued
  int flushes;         // of what is left
  std::chrono::milliseconds atLeast, below;
};

TEST(TtyClose, ADrainingQueueKeepsEveryByteAndAStuckOneIsGivenUpAfterASecond) {
  const CloseCase cases[] = {
      {"drains", 512, 0, 0ms, 500ms},
      {"takes nothing", 0, 1, 1000ms, 1500ms},
  };
  for (const auto& c : cases) {
    PseudoTerminal pty;
    os::tty::Tty* tty = nullptr;
    ASSERT_EQ(os::tty::Open(pty.SlavePath(), tty), 0);
    ASSERT_TRUE(os::tty::WriteWithin(*tty, "frame", 5, 300).complete);
    testing_support::FakeOutputQueue(4096, c.drainedPerLook);
    testing_support::CountOutputFlushes();
    const auto start = std::chrono::steady_clock::now();
    os::tty::Close(tty);
    const auto took = Since(start);
    testing_support::FakeOutputQueue(-1, 0);
    EXPECT_GE(took, c.atLeast) << c.line;
    EXPECT_LT(took, c.below) << c.line;
    EXPECT_EQ(testing_support::CountOutputFlushes(), c.flushes) << c.line;
    EXPECT_NE(access(LockFileOf(pty).c_str(), F_OK), 0) << c.line << ": lock left behind";
  }
}

TEST(TtyClose, AForkedChildsCloseDoesNotWaitForTheQueue) {
  PseudoTerminal pty;
  os::tty::Tty* tty = nullptr;
  ASSERT_EQ(os::tty::Open(pty.SlavePath(), tty), 0);
  ASSERT_TRUE(os::tty::WriteWithin(*tty, "frame", 5, 300).complete);
  testing_support::FakeOutputQueue(4096, 0);
  testing_support::CountOutputFlushes();
  const pid_t child = fork();
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    os::tty::Close(tty);
    _exit(Since(start) < 300ms && testing_support::CountOutputFlushes() == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "the child waited for the queue or flushed it";
  testing_support::FakeOutputQueue(-1, 0);
  os::tty::Close(tty);
  EXPECT_EQ(pty.ReadArrived(), "frame") << "the child discarded the parent's bytes";
}

std::atomic<int> callersSignals{0};
void CallersHandler(int) { ++callersSignals; }

bool Pending(int signal) {
  sigset_t pending{};
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

// Two threads close ttys that take nothing, at once, in a program with a
// handler of its own for SIGRTMIN and one such signal blocked and pending:
// all of it is the program's as before.
TEST(TtyClose, StalledClosesLeaveTheCallersSignalsAsTheyWere) {
  struct sigaction own {};
  own.sa_handler = CallersHandler;
  ASSERT_EQ(sigaction(SIGRTMIN, &own, nullptr), 0);
  sigset_t blocked{};
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGRTMIN);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);  // the threads get it too
  callersSignals = 0;
  ASSERT_EQ(pthread_kill(pthread_self(), SIGRTMIN), 0);
  sigset_t maskBefore{};
  pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

  PseudoTerminal first, second;
  os::tty::Tty* ttys[2] = {};
  ASSERT_EQ(os::tty::Open(first.SlavePath(), ttys[0]), 0);
  ASSERT_EQ(os::tty::Open(second.SlavePath(), ttys[1]), 0);
  testing_support::FakeOutputQueue(4096, 0);
  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { os::tty::Close(ttys[1]); });
  os::tty::Close(ttys[0]);  // in the thread with the signal pending
  other.join();
  EXPECT_LT(Since(start), 1500ms);
  testing_support::FakeOutputQueue(-1, 0);

  struct sigaction now {};
  sigaction(SIGRTMIN, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &CallersHandler) << "the handler was replaced";
  sigset_t maskAfter{};
  pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  EXPECT_EQ(sigismember(&maskAfter, SIGRTMIN), 1) << "the mask was changed";
  EXPECT_TRUE(Pending(SIGRTMIN)) << "the pending signal was taken";
  EXPECT_EQ(callersSignals, 0);
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  EXPECT_EQ(callersSignals, 1) << "the program's own signal never reached its handler";
  signal(SIGRTMIN, SIG_DFL);
}

// Runs that take over one stale lock at the same moment, again and again:
// one wins, and its lock stays its own while it holds the port.
TEST(TtyLockFiles, OfTwoRunsTakingOverOneStaleLockExactlyOneWins) {
  PseudoTerminal pty;
  const std::string lockFile = LockFileOf(pty);
  int bothWon = 0, noneWon = 0, lostTheirLock = 0;
  for (int round = 0; round < 150; ++round) {
    testing_support::WriteLockFile(lockFile, testing_support::EndedProcessId());
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t runs[2];
    for (pid_t& run : runs) {
      run = fork();
      if (run == 0) {
        close(go[1]);
        close(release[1]);
        char byte = 0;
        (void)!read(go[0], &byte, 1);
        std::vector<std::string> taken;
        const bool won = os::tty::TakeLockFiles(pty.SlavePath(), taken) == 0 && !taken.empty();
        (void)!write(results[1], won ? "w" : "l", 1);
        (void)!read(release[0], &byte, 1);
        const bool kept =
            !won || testing_support::ReadFile(lockFile) == testing_support::HdbLock(getpid());
        os::tty::DropLockFiles(taken);
        _exit(kept ? 0 : 1);
      }
    }
    close(go[1]);
    char outcome[2] = {};
    for (char& one : outcome) (void)!read(results[0], &one, 1);
    close(release[1]);
    for (const pid_t run : runs) {
      int status = -1;
      waitpid(run, &status, 0);
      lostTheirLock += status != 0;
    }
    const int winners = (outcome[0] == 'w') + (outcome[1] == 'w');
    bothWon += winners == 2;
    noneWon += winners == 0;
    for (int fd : {go[0], results[0], results[1], release[0]}) close(fd);
    std::remove(lockFile.c_str());
  }
  EXPECT_EQ(bothWon, 0);
  EXPECT_EQ(noneWon, 0);
  EXPECT_EQ(lostTheirLock, 0);
}

TEST(TtyLockFiles, ALockTakenOverByAnotherProcessIsNotRemovedOnRelease) {
  PseudoTerminal pty;
  const std::string lockFile = LockFileOf(pty);
  std::vector<std::string> taken;
  ASSERT_EQ(os::tty::TakeLockFiles(pty.SlavePath(), taken), 0);
  ASSERT_EQ(taken.size(), 1u);
  const testing_support::LiveProcess other;
  testing_support::WriteLockFile(lockFile + ".new", other.Pid());
  ASSERT_EQ(rename((lockFile + ".new").c_str(), lockFile.c_str()), 0);
  os::tty::DropLockFiles(taken);
  EXPECT_EQ(testing_support::ReadFile(lockFile), testing_support::HdbLock(other.Pid()));
  std::remove(lockFile.c_str());
}

}  // namespace
