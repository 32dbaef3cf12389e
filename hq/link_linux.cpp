#include "hq/link.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>

#include "chain/backoff.h"
#include "chain/mqtt_client.h"
#include "os/interrupt.h"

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
  link.client = chain::NewClient(clientId, userdata);
  if (link.client == nullptr) return false;
  // A table to every shop goes out in one burst. With the library's 20 in
  // flight the rest wait for acknowledgements, and the broker reads this
  // connection one packet per turn of its loop, the ledger's own
  // acknowledgements of the statuses coming in among them: at 100 shops that
  // made a change reach the last board in 3.7 s instead of 1.4 s.
  mosquitto_int_option(link.client, MOSQ_OPT_SEND_MAXIMUM, 65535);
  const int rc =
      chain::SetUpSession(link.client, *link.options, link.password, willTopic, willPayload);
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
  signal(SIGPIPE, SIG_IGN);
  return static_cast<int>(os::WatchStopRequests());
}

bool ServeOnce(Link& link, int signals, Ms timeoutMs) {
  if (link.state == LinkState::Waiting && MonotonicMs() >= link.nextAttemptAt) TryConnect(link);
  const bool waiting = link.state == LinkState::Waiting;
  Ms timeout = std::max<Ms>(timeoutMs, 0);
  const Ms now = MonotonicMs();
  if (waiting) timeout = std::min(timeout, std::max<Ms>(link.nextAttemptAt - now, 0));
  if (!waiting) timeout = std::min(timeout, std::max<Ms>(link.nextMiscAt - now, 0));
  const chain::SocketTurn turn = chain::ServeSocket(link.client, signals, waiting, timeout);
  if (turn.failed) return false;
  if (turn.active) Touched(link);
  // A failed TLS handshake leaves no socket and no disconnect callback.
  if (link.state == LinkState::Connecting && mosquitto_socket(link.client) < 0) {
    Log(link, "cannot reach " + BrokerName(link) + ": the connection failed");
    ScheduleRetry(link);
  } else if (link.state == LinkState::Connecting && turn.socket >= 0 &&
             (turn.revents & (POLLERR | POLLHUP)) != 0) {
    Log(link, "cannot reach " + BrokerName(link) + ": the connection was refused or reset");
    ScheduleRetry(link);
  }
  if (link.state != LinkState::Waiting && MonotonicMs() >= link.nextMiscAt) {
    mosquitto_loop_misc(link.client);
    Touched(link);
  }
  return turn.signalled;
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
