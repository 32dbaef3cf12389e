#pragma once
// Linux ttys as the serial link and the driver library both use them: opened
// for this program alone, a whole line put in force at once, writes and the
// close each bounded. Linux only (CMSPAR, TIOCOUTQ, /proc/locks). A call
// that can fail returns 0 or the errno of the step that failed; none raises.
#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>

namespace os::tty {

enum class Parity { None, Odd, Even, Mark, Space };
// Kept: the handshake flags the tty had before stay, and the modem lines
// are left alone.
enum class Handshake { None, RtsCts, XonXoff, Kept };

// A line as plain values, the speed in bit/s.
struct LineSettings {
  std::uint32_t bitsPerSecond = 9600;
  int dataBits = 8;  // 5 to 8
  Parity parity = Parity::None;
  int stopBits = 1;  // 1 or 2
  Handshake handshake = Handshake::None;
  bool checkParity = false;  // only with a parity bit
  unsigned char xonChar = 17;
  unsigned char xoffChar = 19;
};

struct Tty;

// Opens an existing tty for reading and writing without making it the
// controlling terminal. It is held against every other opener: by the UUCP
// lock files other serial tools honour (lock_files.h; taken before the
// device is opened, so a live holder's lock refuses with EAGAIN before the
// line is touched), by flock (every other run, root's included) and by
// TIOCEXCL (other programs). A device that is no terminal is not refused here.
int Open(const std::string& path, Tty*& tty);
bool IsCharacterDevice(const Tty& tty);
// Reads return at once with whatever has arrived.
int MakeReadsReturnAtOnce(Tty& tty);

// Whether termios has the speed.
bool HasSpeed(std::uint32_t bitsPerSecond);
// Speed, character size, parity and stop bits as asked.
bool LineTook(const termios& asked, const termios& granted);
// The whole line in one tcsetattr, read back: a line the tty does not take
// as asked (a speed or character size the driver substitutes) is EINVAL,
// and whatever was in force before is put back. Raw: every byte passes
// unchanged both ways. Unless the handshake is Kept, DTR and RTS are dropped.
// EINVAL, nothing touched, for a speed termios lacks or 4 data bits.
int SetLine(Tty& tty, const LineSettings& line);

struct WriteProgress {
  int refusedWith = 0;       // non-zero: the write could not be started
  int endedWith = 0;         // non-zero: the device or the wait failed after the start
  std::int32_t written = 0;  // handed to the device so far
  bool complete = false;     // all of it, within the wait
};
// Writes and waits for the tty to take all of it, at most timeoutMilliseconds.
WriteProgress WriteWithin(Tty& tty, const void* bytes, std::int32_t count, int timeoutMilliseconds);
// For a tty about to be closed, from another thread: a WriteWithin waiting
// on it returns within a few milliseconds with its progress, as when its
// bound runs out, and so does every later one once it would wait. Sticky, so
// that an interruption just before a write starts is not lost.
void InterruptWrite(Tty& tty);
// How far written bytes must have gone for WaitSent: taken by the device
// from the tty's queue (what D2XX counts as written), or out on the line,
// a UART's own FIFO and shift register empty too (TIOCSERGETLSR; a tty
// without a line status register counts as empty once its queue is).
enum class SentTo { Device, Line };
// Waits, at most the bound and until InterruptWrite, for what was written to
// get that far; what is still short of it then: 0 once it has all gone (also
// where the tty cannot tell, as a pseudo-terminal), else at least 1.
int WaitSent(Tty& tty, int timeoutMilliseconds, SentTo upTo);

// How long a close waits for output that makes no progress.
constexpr int CloseStallMilliseconds = 1000;
// Waits while the output queue still drains, so a working line gets every
// byte written; once it has not shrunk for CloseStallMilliseconds what is
// left is discarded and the close does not wait for it, so a device that
// takes nothing cannot hold the close for the kernel's closing_wait (30 s by
// default): that close is made in a short-lived process of the library's own,
// so the caller's signal handlers, mask and pending signals stay as they
// are. Then releases the holds. In a forked child that inherited the tty it only closes its
// descriptor: the parent's holds, queue and exclusive mode stay.
void Close(Tty* tty);

// Who holds a tty, as its lock file or /proc/locks tells.
struct PortHolder {
  enum class SeenIn { LockFile, ProcLocks };
  int pid = 0;          // 0 where the lock names none
  std::string program;  // /proc/PID/comm; empty where it cannot be read
  SeenIn seenIn = SeenIn::LockFile;
  std::string lockFile;  // the one that holds it, when seen in a lock file
};
// Who holds the tty, by the judgement Open refuses or takes over by: first
// a lock file that TakeLockFiles would not take over (it names the tool),
// else any lock on the node in /proc/locks (a flock, as Open takes). Seen
// without opening the tty (which would raise DTR and RTS) or anything under
// a lock's name that is no regular file. nullopt when nobody holds it.
std::optional<PortHolder> HolderOf(const std::string& path);
// HolderOf(path).has_value().
bool IsHeld(const std::string& path);

}  // namespace os::tty
