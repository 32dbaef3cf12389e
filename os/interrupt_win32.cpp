#include <windows.h>

#include "os/interrupt.h"

namespace os {
namespace {

volatile LONG interrupted = 0;
HANDLE handled = nullptr;
HANDLE noted = nullptr;  // set with interrupted, so that a sleep ends at once

// Windows ends the process once this returns from a close, logoff or
// shutdown event, so it waits there (within the system's few seconds) for
// the port to be closed.
BOOL WINAPI Note(DWORD event) {
  InterlockedExchange(&interrupted, 1);
  if (noted != nullptr) SetEvent(noted);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (handled != nullptr) WaitForSingleObject(handled, 4000);
  }
  return TRUE;
}

}  // namespace

void CatchInterrupts() {
  handled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  noted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(Note, TRUE);
}

bool Interrupted() { return InterlockedCompareExchange(&interrupted, 0, 0) != 0; }

void SleepUnlessInterrupted(std::uint32_t milliseconds) {
  if (noted == nullptr) {
    Sleep(milliseconds);
  } else {
    WaitForSingleObject(noted, milliseconds);
  }
}

void InterruptHandled() {
  if (handled != nullptr) SetEvent(handled);
}

}  // namespace os
