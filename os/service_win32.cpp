#include <windows.h>

#include <string>

#include "os/interrupt.h"
#include "os/service.h"

namespace os {
namespace {

// A stop's last messages and the frame on the wire take a few seconds.
constexpr DWORD StopWaitHintMs = 10000;

// The dispatcher calls ServiceMain in a thread of its own and the control
// handler in the process's first, so what they share is behind the lock.
std::wstring serviceName;
const std::function<int()>* serviceBody = nullptr;
int exitCode = 0;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
CRITICAL_SECTION statusLock;

void Report(DWORD state, int code) {
  EnterCriticalSection(&statusLock);
  // A stop already reported stays reported: RUNNING would undo it.
  if (!(state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOP_PENDING)) {
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = code == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(code);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    status.dwWaitHint = pending ? StopWaitHintMs : 0;
    SetServiceStatus(statusHandle, &status);
  }
  LeaveCriticalSection(&statusLock);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  switch (control) {
  case SERVICE_CONTROL_STOP:
  case SERVICE_CONTROL_SHUTDOWN:
    Report(SERVICE_STOP_PENDING, 0);
    RequestStop(control == SERVICE_CONTROL_STOP ? "the service's stop" : "shutdown");
    return NO_ERROR;
  case SERVICE_CONTROL_INTERROGATE:
    return NO_ERROR;
  default:
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  statusHandle = RegisterServiceCtrlHandlerExW(serviceName.c_str(), Control, nullptr);
  if (statusHandle == nullptr) {
    exitCode = 1;
    return;
  }
  Report(SERVICE_START_PENDING, 0);
  Report(SERVICE_RUNNING, 0);
  exitCode = (*serviceBody)();
  Report(SERVICE_STOPPED, exitCode);
}

}  // namespace

int RunService(const std::string& name, const std::function<int()>& body) {
  serviceName.assign(name.begin(), name.end());  // a name of ASCII letters
  serviceBody = &body;
  InitializeCriticalSection(&statusLock);
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return NotStartedAsService;
  return exitCode;
}

}  // namespace os
