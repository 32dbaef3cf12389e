#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>

#include "chain/mqtt_client.h"
#include "chain/mqtt_client_edge.h"

namespace chain {

void PrepareTls() {}

int SetUpTls(mosquitto* client, const Connection& options) {
  return mosquitto_tls_set(client, options.cafile.empty() ? nullptr : options.cafile.c_str(),
                           options.cafile.empty() ? "/etc/ssl/certs" : nullptr,
                           options.cert.empty() ? nullptr : options.cert.c_str(),
                           options.key.empty() ? nullptr : options.key.c_str(), nullptr);
}

SocketTurn ServeSocket(mosquitto* client, os::StopDescriptor stops, bool waiting,
                       std::int64_t timeoutMs) {
  SocketTurn turn;
  pollfd fds[2] = {{static_cast<int>(stops), POLLIN, 0}, {-1, 0, 0}};
  turn.socket = waiting ? -1 : mosquitto_socket(client);
  SSL* handshake = turn.socket >= 0 ? Handshake(client) : nullptr;
  if (turn.socket >= 0) {
    const bool write =
        handshake != nullptr ? SSL_want_write(handshake) != 0 : mosquitto_want_write(client);
    fds[1].fd = turn.socket;
    fds[1].events = static_cast<short>(POLLIN | POLLRDHUP | (write ? POLLOUT : 0));
  }
  const int ready =
      poll(fds, turn.socket >= 0 ? 2 : 1, static_cast<int>(std::max<std::int64_t>(timeoutMs, 0)));
  if (ready < 0) {
    turn.failed = true;
    return turn;
  }
  turn.revents = fds[1].revents;
  const short drivesRead = static_cast<short>(POLLIN | POLLHUP | POLLERR | POLLRDHUP |
                                              (handshake != nullptr ? POLLOUT : 0));
  DriveSocket(client, turn, (turn.revents & drivesRead) != 0, (turn.revents & POLLOUT) != 0,
              handshake != nullptr);
  if ((fds[0].revents & POLLIN) != 0) {
    turn.signalled = true;
    turn.request = os::TakeStopRequest(stops);
  }
  return turn;
}

}  // namespace chain
