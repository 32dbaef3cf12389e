#pragma once
// C library calls of the code under test in this process, watched or made
// to fail. The test executable defines poll and tcsetattr itself and exports
// them, so they come before the C library's for every library it loads; each
// passes on to the real call unless a test has asked otherwise.
#include <termios.h>

#include <vector>

namespace testing_support {

// The next poll for room to write fails with this errno; 0 for none.
void FailNextWritePoll(int error);

// The output speed of every tcsetattr from now until the records are taken.
void RecordLineSets();
std::vector<speed_t> TakeRecordedLineSets();

}  // namespace testing_support
