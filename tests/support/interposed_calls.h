#pragma once
// C library calls of the code under test in this process, watched or made
// to fail. The test executable defines poll, tcsetattr, tcflush and ioctl
// itself and
// exports them, so they come before the C library's for every library it loads; each
// passes on to the real call unless a test has asked otherwise.
#include <termios.h>

#include <vector>

namespace testing_support {

// TIOCOUTQ reports `queued` bytes waiting for the device, drainedPerLook
// fewer at each later look until none are left; 0 per look: a device that
// takes nothing. A negative `queued` asks the tty itself again.
void FakeOutputQueue(int queued, int drainedPerLook);

// How many tcflush calls discarded output since the last count.
int CountOutputFlushes();

// The next tcsetattr takes this long before it is made, as a USB control
// request to a slow device.
void SlowNextLineSet(int milliseconds);

// The next poll for room to write fails with this errno; 0 for none.
void FailNextWritePoll(int error);

// The output speed of every tcsetattr from now until the records are taken.
void RecordLineSets();
std::vector<speed_t> TakeRecordedLineSets();

}  // namespace testing_support
