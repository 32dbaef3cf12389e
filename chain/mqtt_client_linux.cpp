#include "chain/mqtt_client.h"

#include <openssl/ssl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>

namespace chain {
namespace {

// The TLS handshake under way, if one is. libmosquitto 2.0.11 says it wants
// to write from the handshake's first blocked write until the handshake is
// over, yet only its read drives the handshake on: waiting for a writable
// socket would keep the loop busy on a connection slow to be accepted until
// the keep-alive gives up on it. So the handshake's own wish is waited for,
// and either readiness drives it on.
SSL* Handshake(mosquitto* client) {
  auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(client));
  return ssl != nullptr && SSL_is_init_finished(ssl) == 0 ? ssl : nullptr;
}

}  // namespace

mosquitto* NewClient(const std::string& clientId, void* userdata) {
  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(clientId.c_str(), true, userdata);
  if (client == nullptr) return nullptr;
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  return client;
}

int SetUpSession(mosquitto* client, const Connection& options, const std::string& password,
                 const std::string& willTopic, std::string_view willPayload) {
  int rc = MOSQ_ERR_SUCCESS;
  if (!willTopic.empty()) {
    rc = mosquitto_will_set(client, willTopic.c_str(), static_cast<int>(willPayload.size()),
                            willPayload.data(), 1, true);
  }
  if (rc == MOSQ_ERR_SUCCESS && !options.username.empty())
    rc = mosquitto_username_pw_set(client, options.username.c_str(), password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && options.address.tls) {
    rc = mosquitto_tls_set(client, options.cafile.empty() ? nullptr : options.cafile.c_str(),
                           options.cafile.empty() ? "/etc/ssl/certs" : nullptr,
                           options.cert.empty() ? nullptr : options.cert.c_str(),
                           options.key.empty() ? nullptr : options.key.c_str(), nullptr);
  }
  return rc;
}

SocketTurn ServeSocket(mosquitto* client, int signals, bool waiting, std::int64_t timeoutMs) {
  SocketTurn turn;
  pollfd fds[2] = {{signals, POLLIN, 0}, {-1, 0, 0}};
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
  if (turn.socket >= 0 && (turn.revents & drivesRead) != 0) {
    mosquitto_loop_read(client, 1);
    turn.active = true;
  }
  if (handshake == nullptr && mosquitto_socket(client) >= 0 && (turn.revents & POLLOUT) != 0) {
    mosquitto_loop_write(client, 1);
    turn.active = true;
  }
  if ((fds[0].revents & POLLIN) != 0) {
    signalfd_siginfo info{};
    (void)!read(signals, &info, sizeof info);
    turn.signalled = true;
    turn.signal = static_cast<int>(info.ssi_signo);
  }
  return turn;
}

}  // namespace chain
