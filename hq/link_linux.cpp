#include "hq/link.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

#include "chain/backoff.h"

namespace hq {
namespace {

constexpr int KeepAliveSeconds = 10;
constexpr Ms KeepAliveMs = static_cast<Ms>(KeepAliveSeconds) * 1000;

const chain::BrokerAddress& Address(const Link& link) { return link.options->brokers[link.broker]; }

void ScheduleRetry(Link& link) {
  static std::mt19937 random{std::random_device{}()};
  const std::int32_t delay =
      chain::ReconnectDelayMs(link.failures, static_cast<std::uint32_t>(random()));
  ++link.failures;
  link.broker = (link.broker + 1) % link.options->brokers.size();
  link.state = LinkState::Waiting;
  link.nextAttemptAt = MonotonicMs() + delay;
}

SSL* Handshake(const Link& link) {
  auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(link.client));
  return ssl != nullptr && SSL_is_init_finished(ssl) == 0 ? ssl : nullptr;
}

}  // namespace

Ms MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<Ms>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Ms WallMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Ms offset = 0;
  if (const char* text = std::getenv("TABLICA_HQ_TEST_CLOCK_OFFSET_MS")) offset = std::atoll(text);
  return static_cast<Ms>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + offset;
}

void Log(const Link& link, const std::string& line) {
  const std::string text = link.program + ": " + line + "\n";
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

std::string BrokerName(const Link& link) {
  const chain::BrokerAddress& address = Address(link);
  return std::string(address.tls ? "mqtts://" : "mqtt://") + address.host + ":" +
         std::to_string(address.port);
}

bool SetUpLink(Link& link, const std::string& clientId, void* userdata,
               const std::string& willTopic, const std::string& willPayload) {
  const chain::Connection& options = *link.options;
  mosquitto_lib_init();
  link.client = mosquitto_new(clientId.c_str(), true, userdata);
  if (link.client == nullptr) return false;
  mosquitto_int_option(link.client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_int_option(link.client, MOSQ_OPT_TCP_NODELAY, 1);
  // A table to every shop goes out in one burst. With the library's 20 in
  // flight the rest wait for acknowledgements, and the broker reads this
  // connection one packet per turn of its loop, the ledger's own
  // acknowledgements of the statuses coming in among them: at 100 shops that
  // made a change reach the last board in 3.7 s instead of 1.4 s.
  mosquitto_int_option(link.client, MOSQ_OPT_SEND_MAXIMUM, 65535);
  int rc = MOSQ_ERR_SUCCESS;
  if (!willTopic.empty()) {
    rc = mosquitto_will_set(link.client, willTopic.c_str(), static_cast<int>(willPayload.size()),
                            willPayload.data(), 1, true);
  }
  if (rc == MOSQ_ERR_SUCCESS && !options.username.empty()) {
    rc = mosquitto_username_pw_set(link.client, options.username.c_str(), link.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && options.address.tls) {
    rc = mosquitto_tls_set(link.client, options.cafile.empty() ? nullptr : options.cafile.c_str(),
                           options.cafile.empty() ? "/etc/ssl/certs" : nullptr,
                           options.cert.empty() ? nullptr : options.cert.c_str(),
                           options.key.empty() ? nullptr : options.key.c_str(), nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    Log(link, std::string("cannot set up the broker connection: ") + mosquitto_strerror(rc));
    return false;
  }
  return true;
}

void Touched(Link& link) { link.nextMiscAt = MonotonicMs() + KeepAliveMs; }

void TryConnect(Link& link) {
  const chain::BrokerAddress& address = Address(link);
  const int rc = link.everGiven && link.given == link.broker
                     ? mosquitto_reconnect_async(link.client)
                     : mosquitto_connect_async(link.client, address.host.c_str(), address.port,
                                               KeepAliveSeconds);
  link.given = link.broker;
  link.everGiven = true;
  link.state = LinkState::Connecting;
  Touched(link);
  if (rc != MOSQ_ERR_SUCCESS) {
    Log(link, "cannot reach " + BrokerName(link) + ": " + mosquitto_strerror(rc));
    ScheduleRetry(link);
  }
}

void LinkUp(Link& link) {
  link.state = LinkState::Connected;
  link.failures = 0;
  Log(link, "connected to " + BrokerName(link));
}

void LinkDown(Link& link, int rc) {
  if (link.state == LinkState::Stopped) return;
  if (link.state == LinkState::Connected || rc != 0) {
    Log(link, "disconnected from " + BrokerName(link) +
                  (rc == 0 ? "" : ": " + std::string(mosquitto_strerror(rc))));
  }
  ScheduleRetry(link);
}

int StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool ServeOnce(Link& link, int signals, Ms timeoutMs) {
  if (link.state == LinkState::Waiting && MonotonicMs() >= link.nextAttemptAt) TryConnect(link);
  pollfd fds[2] = {{signals, POLLIN, 0}, {-1, 0, 0}};
  const bool waiting = link.state == LinkState::Waiting;
  const int socket = waiting ? -1 : mosquitto_socket(link.client);
  SSL* handshake = socket >= 0 ? Handshake(link) : nullptr;
  if (socket >= 0) {
    const bool write =
        handshake != nullptr ? SSL_want_write(handshake) != 0 : mosquitto_want_write(link.client);
    fds[1].fd = socket;
    fds[1].events = static_cast<short>(POLLIN | POLLRDHUP | (write ? POLLOUT : 0));
  }
  Ms timeout = std::max<Ms>(timeoutMs, 0);
  const Ms now = MonotonicMs();
  if (waiting) timeout = std::min(timeout, std::max<Ms>(link.nextAttemptAt - now, 0));
  if (!waiting) timeout = std::min(timeout, std::max<Ms>(link.nextMiscAt - now, 0));
  const int ready = poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(timeout));
  if (ready < 0) return false;
  const short drivesRead = static_cast<short>(POLLIN | POLLHUP | POLLERR | POLLRDHUP |
                                              (handshake != nullptr ? POLLOUT : 0));
  if (socket >= 0 && (fds[1].revents & drivesRead) != 0) {
    mosquitto_loop_read(link.client, 1);
    Touched(link);
  }
  if (handshake == nullptr && mosquitto_socket(link.client) >= 0 &&
      (fds[1].revents & POLLOUT) != 0) {
    mosquitto_loop_write(link.client, 1);
    Touched(link);
  }
  // A failed TLS handshake leaves no socket and no disconnect callback.
  if (link.state == LinkState::Connecting && mosquitto_socket(link.client) < 0) {
    Log(link, "cannot reach " + BrokerName(link) + ": the connection failed");
    ScheduleRetry(link);
  } else if (link.state == LinkState::Connecting && socket >= 0 &&
             (fds[1].revents & (POLLERR | POLLHUP)) != 0) {
    Log(link, "cannot reach " + BrokerName(link) + ": the connection was refused or reset");
    ScheduleRetry(link);
  }
  if (link.state != LinkState::Waiting && MonotonicMs() >= link.nextMiscAt) {
    mosquitto_loop_misc(link.client);
    Touched(link);
  }
  if ((fds[0].revents & POLLIN) != 0) {
    signalfd_siginfo info{};
    (void)!read(signals, &info, sizeof info);
    return true;
  }
  return false;
}

bool Publish(Link& link, const std::string& topic, const std::string& payload, bool retain,
             int* messageId) {
  const int rc = mosquitto_publish(link.client, messageId, topic.c_str(),
                                   static_cast<int>(payload.size()), payload.data(), 1, retain);
  Touched(link);
  if (rc != MOSQ_ERR_SUCCESS) {
    Log(link, "publishing " + topic + " failed: " + mosquitto_strerror(rc));
    return false;
  }
  return true;
}

}  // namespace hq
