#pragma once
// A program run by Windows' service control manager. Windows only.
#include <functional>
#include <string>

namespace os {

// What RunService returns when the process was not started by the service
// control manager, and so cannot serve as a service.
constexpr int NotStartedAsService = -1;

// Runs body as the service name in the service control dispatcher, and
// returns its exit code once it returns. The service is START_PENDING, then
// RUNNING as body starts; a stop or the system's shutdown makes it
// STOP_PENDING and reaches body as a stop request (os/interrupt.h: "the
// service's stop", "shutdown"); it is STOPPED, with body's exit code, when
// body returns.
int RunService(const std::string& name, const std::function<int()>& body);

}  // namespace os
