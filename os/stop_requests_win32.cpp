// Apart from interrupt_win32.cpp, so that a program that only notes its
// interrupts (tablica.exe) links no Winsock.
#include <winsock2.h>
#include <windows.h>

#include "os/interrupt.h"

namespace os {
namespace {

SOCKET requests = INVALID_SOCKET;
sockaddr_in own{};  // the socket's address: requests come from itself alone

const char* NameOf(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
    return "Ctrl+C";
  case CTRL_BREAK_EVENT:
    return "Ctrl+Break";
  case CTRL_CLOSE_EVENT:
    return "the console closing";
  default:
    return "shutdown";
  }
}

// Returns only at a logoff. The loop's stop ends the process, and Windows
// would end it once this returned from a close: a handler that waits until
// then lets the stop finish (within the few seconds a close is given), and
// its thread, one of Wine's too, never ends before the process does.
BOOL WINAPI Forward(DWORD event) {
  // Only a service is told of a user's logoff, which is no reason for it to
  // stop; taken here, it reaches no other handler, the system's own neither.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  RequestStop(NameOf(event));
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

StopDescriptor WatchStopRequests() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return NoStopDescriptor;
  const SOCKET made = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (made == INVALID_SOCKET) return NoStopDescriptor;
  // No other socket may take the port over, so none but this process's own
  // sends come from it.
  BOOL exclusive = TRUE;
  setsockopt(made, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(made, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ioctlsocket(made, FIONBIO, &nonBlocking) != 0) {
    closesocket(made);
    return NoStopDescriptor;
  }
  own = address;
  requests = made;
  SetConsoleCtrlHandler(Forward, TRUE);
  return static_cast<StopDescriptor>(made);
}

std::string TakeStopRequest(StopDescriptor descriptor) {
  char text[64];
  sockaddr_in from{};
  int length = sizeof from;
  const int got = recvfrom(static_cast<SOCKET>(descriptor), text, sizeof text, 0,
                           reinterpret_cast<sockaddr*>(&from), &length);
  // Any local program may send to a loopback port; only the socket's own
  // sends ask for a stop.
  if (got <= 0 || from.sin_port != own.sin_port || from.sin_addr.s_addr != own.sin_addr.s_addr) {
    return {};
  }
  return std::string(text, static_cast<std::size_t>(got));
}

void RequestStop(std::string_view why) {
  if (requests == INVALID_SOCKET) return;
  sendto(requests, why.data(), static_cast<int>(why.size()), 0,
         reinterpret_cast<const sockaddr*>(&own), sizeof own);
}

}  // namespace os
