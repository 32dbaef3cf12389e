#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "agent/agent_loop.h"

#include "agent/backoff.h"
#include "agent/client_id.h"
#include "agent/linked_board.h"
#include "agent/shown_serial.h"
#include "chain/digest.h"
#include "chain/mqtt_client.h"
#include "chain/status.h"
#include "chain/sync.h"
#include "chain/table.h"
#include "chain/topics.h"

namespace agent {
namespace {

// How soon a silent break in the network is noticed, and how long an attempt
// to connect is given (libmosquitto ends one not accepted within it). A ping
// left unanswered ends the connection a keep-alive later, so a break is
// found within two; the attempts that follow, each under the back-off, have
// their SYN retried by the kernel 1, 3 and 7 s in, so the first attempt to
// get through after the network's return comes within a few seconds of it.
// A longer keep-alive leaves a break unnoticed for as long, and a table
// published meanwhile waits for the broker's TCP to retry it. Shorter than
// 10 s, more attempts fail during a break and the back-off grows sooner, and
// a TLS handshake with a broker busy with a thousand shops has less time
// than it may need.
constexpr int KeepAliveSeconds = 10;
constexpr Ms KeepAliveMs = static_cast<Ms>(KeepAliveSeconds) * 1000;
constexpr Ms BoardRetryMs = 5000;
// How long a stop waits for the broker to take the last status and online 0.
constexpr Ms StopFlushMs = 3000;
constexpr int Qos = 1;

AgentLoop& LoopOf(void* userdata) { return *static_cast<AgentLoop*>(userdata); }

const chain::BrokerAddress& Broker(const AgentLoop& loop) {
  return loop.options.connection.brokers[loop.broker];
}

// After every call that may have sent or taken a packet. libmosquitto pings
// a keep-alive after its last packet out, and gives up on a connection a
// keep-alive after its last packet in (its clock is the same monotonic one,
// in whole seconds); both were at or before this call, so loop_misc a
// keep-alive from now is never early, and late only by the time since the
// last packet, such as a ping's answer.
void Touched(AgentLoop& loop) { loop.nextMiscAt = Now() + KeepAliveMs; }

std::string BrokerName(const AgentLoop& loop) {
  const chain::BrokerAddress& address = Broker(loop);
  return std::string(address.tls ? "mqtts://" : "mqtt://") + address.host + ":" +
         std::to_string(address.port);
}

void Publish(AgentLoop& loop, const std::string& topic, const std::string& payload) {
  const int rc = mosquitto_publish(loop.client, nullptr, topic.c_str(),
                                   static_cast<int>(payload.size()), payload.data(), Qos, true);
  Touched(loop);
  if (rc != MOSQ_ERR_SUCCESS) Log("publishing " + topic + " failed: " + mosquitto_strerror(rc));
}

// The status, when its state, digests or problems changed, or when asked.
void PublishStatus(AgentLoop& loop, bool always) {
  const chain::State state = chain::StateOf(loop.sync);
  // The rows change with every frame; a status per frame would flood the
  // broker, so only what a reader acts on counts as a change.
  const std::string summary = std::string(chain::StateName(state)) + "|" + loop.sync.targetDigest +
                              "|" + loop.sync.shownDigest + "|" + loop.sync.unreachable + "|" +
                              std::to_string(loop.sync.problems.size());
  if (!always && summary == loop.publishedKey) return;
  if (summary != loop.publishedKey) Log("state " + std::string(chain::StateName(state)));
  loop.publishedKey = summary;
  if (loop.connection != Connection::Connected) return;
  Publish(loop, loop.topics.status,
          chain::StatusJson(loop.options.shop, loop.sync, std::time(nullptr), loop.version,
                            loop.layout));
}

// libmosquitto 2.0.11 has no text of its own for its keep-alive's verdict.
std::string ReasonOf(int rc) {
  if (rc == MOSQ_ERR_KEEPALIVE) {
    return "no answer within the keep-alive of " + std::to_string(KeepAliveSeconds) + " s";
  }
  return mosquitto_strerror(rc);
}

void ScheduleReconnect(AgentLoop& loop) {
  const std::int32_t delay =
      NextAttemptDelayMs(loop.failures, loop.lostEarly, static_cast<std::uint32_t>(loop.random()));
  ++loop.failures;
  loop.broker = (loop.broker + 1) % loop.options.connection.brokers.size();
  loop.connection = Connection::Waiting;
  loop.nextConnectAt = Now() + delay;
  Log("next attempt to reach " + BrokerName(loop) + " in " + std::to_string(delay) + " ms");
}

void OnConnect(mosquitto*, void* userdata, int rc) {
  AgentLoop& loop = LoopOf(userdata);
  if (rc != 0) {
    Log("the broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
    return;  // the disconnect that follows schedules the next attempt
  }
  loop.connection = Connection::Connected;
  loop.connectedAt = Now();
  loop.failures = 0;
  Log("connected to " + BrokerName(loop));
  Publish(loop, loop.topics.online, "1");
  const int subscribed = mosquitto_subscribe(loop.client, nullptr, loop.topics.rates.c_str(), Qos);
  Touched(loop);
  if (subscribed != MOSQ_ERR_SUCCESS) {
    Log("subscribing to " + loop.topics.rates + " failed: " + mosquitto_strerror(subscribed));
  }
  PublishStatus(loop, true);
}

// A session the broker ended; the agent's own disconnect (a refused
// subscription, a stop) says nothing of another client.
void CountLostSession(AgentLoop& loop) {
  const bool before = Fighting(loop.lostEarly);
  loop.lostEarly = LostEarly(loop.lostEarly, Now() - loop.connectedAt);
  if (before || !Fighting(loop.lostEarly)) return;
  Log("the broker ended " + std::to_string(loop.lostEarly) + " sessions in a row within " +
      std::to_string(EarlyLossMs / 1000) +
      " s of their connect: most likely another client connects as this one, a second agent "
      "for shop " +
      loop.options.shop +
      " or its certificate in use in a second place (see tablica-agent(8)); the next attempts "
      "wait longer each time");
}

void OnDisconnect(mosquitto*, void* userdata, int rc) {
  AgentLoop& loop = LoopOf(userdata);
  // A stop disconnects only a session that is up.
  const bool sessionEnds =
      loop.connection == Connection::Connected || loop.connection == Connection::Stopping;
  if (sessionEnds || rc != 0) {
    Log("disconnected from " + BrokerName(loop) + (rc == 0 ? "" : ": " + ReasonOf(rc)));
  }
  if (sessionEnds && rc != 0) CountLostSession(loop);
  if (loop.connection != Connection::Stopping) ScheduleReconnect(loop);
}

// A broker that could not set the subscription up (a cluster node whose
// stream leaders are being elected) refuses it in its acknowledgement, and
// the connection would bring no table ever: it is dropped, so that the next
// attempt, on the next node, subscribes again.
void OnSubscribe(mosquitto* client, void* userdata, int, int count, const int* granted) {
  constexpr int Refused = 0x80;
  if (std::find(granted, granted + count, Refused) == granted + count) return;
  Log("the broker refused the subscription to " + LoopOf(userdata).topics.rates);
  mosquitto_disconnect(client);
}

void OnPublish(mosquitto*, void* userdata, int) {
  AgentLoop& loop = LoopOf(userdata);
  if (loop.stopMessagesLeft > 0) --loop.stopMessagesLeft;
}

void OnMessage(mosquitto*, void* userdata, const mosquitto_message* message) {
  AgentLoop& loop = LoopOf(userdata);
  if (message->topic == nullptr || loop.topics.rates != message->topic) return;
  const std::string_view payload(static_cast<const char*>(message->payload),
                                 static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  const std::string digest = payload.empty() ? std::string() : chain::Sha256Hex(payload);
  if (payload.empty()) {
    chain::ClearTable(loop.sync);
  } else {
    chain::TakePayload(loop.sync, chain::CheckTable(payload, loop.layout, loop.sync.rows), digest);
  }
  const std::optional<chain::Stamp> stamp = chain::StampOf(payload);
  Log("table of " + std::to_string(payload.size()) + " bytes" +
      (digest.empty() ? std::string() : " " + digest) +
      (stamp ? " stamp " + std::to_string(stamp->serial) : std::string()) +
      (loop.sync.rejected ? ", rejected: " + std::to_string(loop.sync.problems.size()) + " problems"
                          : ""));
  PublishStatus(loop, false);
}

// The library's own errors, such as a TLS handshake that failed. While it
// reports one, the handshake's verdict on the broker's certificate is still
// there to read, and says why: another CA, another host name, expired.
void OnLibraryLog(mosquitto* client, void*, int level, const char* text) {
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
  Log(std::string("broker connection: ") + text);
  // Once per failed handshake, with the first of its OpenSSL errors.
  if (std::string_view(text).rfind("OpenSSL Error[0]", 0) != 0) return;
  auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(client));
  if (ssl == nullptr) return;
  const long verdict = SSL_get_verify_result(ssl);
  // The host name's check is the library's own, which says so itself; on
  // Windows it is OpenSSL's, said here in the same words.
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    Log("the broker's certificate is refused: host name verification failed");
  } else if (verdict != X509_V_OK && verdict != X509_V_ERR_UNSPECIFIED) {
    Log(std::string("the broker's certificate is refused: ") +
        X509_verify_cert_error_string(verdict));
  }
}

void TryConnect(AgentLoop& loop) {
  loop.connection = Connection::Attempting;
  loop.nextConnectAt.reset();
  const chain::BrokerAddress& address = Broker(loop);
  const int rc = loop.given == loop.broker
                     ? mosquitto_reconnect_async(loop.client)
                     : mosquitto_connect_async(loop.client, address.host.c_str(), address.port,
                                               KeepAliveSeconds);
  loop.given = loop.broker;
  Touched(loop);
  if (rc != MOSQ_ERR_SUCCESS) {
    Log("cannot reach " + BrokerName(loop) + ": " + mosquitto_strerror(rc));
    ScheduleReconnect(loop);
  }
}

// A TLS handshake that fails is not reported by libmosquitto 2.0.11 as a
// disconnect: a broker that refuses the connection or closes it mid-handshake
// leaves the socket in its hands, readable forever, and one that rejects the
// handshake leaves no socket at all. Either ends this attempt here, with its
// back-off, since nothing else would.
void CheckAttempt(AgentLoop& loop, int socket, short revents) {
  if (loop.connection != Connection::Attempting) return;
  const std::string reason = mosquitto_socket(loop.client) < 0 ? "the TLS handshake failed"
                                                               : AttemptFailure(socket, revents);
  if (reason.empty()) return;
  Log("cannot reach " + BrokerName(loop) + ": " + reason);
  ScheduleReconnect(loop);
}

void ReachBoard(AgentLoop& loop) {
  const std::string reason = OpenBoard(loop.board, loop.options.port);
  if (!reason.empty()) {
    if (reason != loop.sync.unreachable)
      Log("board on " + loop.options.port + " not reached: " + reason);
    chain::LostBoard(loop.sync, reason);
    loop.nextBoardRetryAt = Now() + BoardRetryMs;
    return;
  }
  loop.boardOpen = true;
  loop.boardFreeAt = Now() + loop.board.link.WaitLeftMs();
  loop.nextBoardRetryAt.reset();
  chain::FoundBoard(loop.sync);
}

// The goal's serial, kept before the board begins to show its table, so that
// no restart lets an older table follow it. Without --state-dir it is kept
// only for the agent's lifetime.
void RecordNewest(AgentLoop& loop) {
  const std::optional<std::uint64_t> serial = chain::SerialToRecord(loop.sync);
  if (!serial || (loop.nextRecordAt && Now() < *loop.nextRecordAt)) return;
  if (!loop.options.stateDir.empty()) {
    const std::string failed = RecordShownSerial(loop.options.stateDir, *serial);
    if (!failed.empty()) {
      Log("stamp " + std::to_string(*serial) + " not recorded: " + failed +
          "; the table waits, next try in " + std::to_string(BoardRetryMs / 1000) + " s");
      loop.nextRecordAt = Now() + BoardRetryMs;
      return;
    }
    Log("stamp " + std::to_string(*serial) + " recorded");
  }
  loop.nextRecordAt.reset();
  chain::Recorded(loop.sync, *serial);
}

// One frame when one is due, the wait after the last has passed and the
// table's stamp is kept.
void SendNextFrame(AgentLoop& loop) {
  if (!loop.boardOpen || Now() < loop.boardFreeAt || chain::SerialToRecord(loop.sync)) return;
  const auto row = chain::NextRow(loop.sync);
  if (!row) return;
  const rates::RateRow rates = chain::GoalOf(loop.sync, *row);
  const std::string reason = SendFrame(loop.board, rates.frame);
  loop.boardFreeAt = Now() + loop.board.link.WaitLeftMs();
  if (!reason.empty()) {
    Log("row " + std::to_string(*row) + " not delivered: " + reason + "; next try in " +
        std::to_string(BoardRetryMs / 1000) + " s");
    chain::LostBoard(loop.sync, reason);
    CloseBoard(loop.board);
    loop.boardOpen = false;
    loop.nextBoardRetryAt = Now() + BoardRetryMs;
    return;
  }
  chain::Delivered(loop.sync, *row, rates);
}

// Serves the socket once, waiting at most timeoutMs; true when a stop was
// asked for.
bool Serve(AgentLoop& loop, Ms timeoutMs) {
  const chain::SocketTurn turn = chain::ServeSocket(
      loop.client, loop.stops, loop.connection == Connection::Waiting, timeoutMs);
  if (turn.failed) return false;
  if (turn.active) Touched(loop);
  if (turn.socket >= 0) CheckAttempt(loop, turn.socket, turn.revents);
  if (loop.connection != Connection::Waiting && Now() >= loop.nextMiscAt) {
    mosquitto_loop_misc(loop.client);
    Touched(loop);
  }
  if (turn.signalled) {
    Log("stopping on " + turn.request);
    return true;
  }
  return false;
}

Ms TimeoutUntil(Ms now, std::optional<Ms> at, Ms timeout) {
  if (!at) return timeout;
  return std::min(timeout, std::max<Ms>(*at - now, 0));
}

void Stop(AgentLoop& loop) {
  if (loop.connection == Connection::Connected) {
    PublishStatus(loop, true);
    Publish(loop, loop.topics.online, "0");
    // Two QoS 1 messages: the status and online 0, each acknowledged.
    loop.stopMessagesLeft = 2;
    const Ms deadline = Now() + StopFlushMs;
    while (loop.connection == Connection::Connected && loop.stopMessagesLeft > 0 &&
           Now() < deadline) {
      (void)Serve(loop, std::min<Ms>(100, deadline - Now()));
    }
  }
  // A session lost during the flush has nothing left to disconnect.
  if (loop.connection == Connection::Connected) {
    loop.connection = Connection::Stopping;
    mosquitto_disconnect(loop.client);
    (void)mosquitto_loop_write(loop.client, 1);
  }
  if (loop.boardOpen) CloseBoard(loop.board);
  Log("stopped");
}

bool SetUpClient(AgentLoop& loop, const Secrets& secrets) {
  const Options& options = loop.options;
  const std::string id = options.connection.username.empty()
                             ? ClientIdOf(options.shop)
                             : ClientIdOf(options.shop, secrets.password);
  loop.client = id.empty() ? nullptr : chain::NewClient(id, &loop);
  if (loop.client == nullptr) return false;
  mosquitto_connect_callback_set(loop.client, OnConnect);
  mosquitto_disconnect_callback_set(loop.client, OnDisconnect);
  mosquitto_publish_callback_set(loop.client, OnPublish);
  mosquitto_subscribe_callback_set(loop.client, OnSubscribe);
  mosquitto_message_callback_set(loop.client, OnMessage);
  mosquitto_log_callback_set(loop.client, OnLibraryLog);
  const int rc = chain::SetUpSession(loop.client, options.connection, secrets.password,
                                     loop.topics.online, "0");
  if (rc != MOSQ_ERR_SUCCESS) {
    Log(std::string("cannot set up the broker connection: ") + mosquitto_strerror(rc));
    return false;
  }
  return true;
}

}  // namespace

int RunLoop(const Options& options, const Secrets& secrets, const rates::Layout* layout,
            const std::string& version, std::optional<std::uint64_t> shownSerial,
            os::StopDescriptor stops) {
  AgentLoop loop{.options = options,
                 .layout = layout,
                 .version = version,
                 .topics = chain::TopicsOf(options.shop),
                 .sync = chain::StartSync(options.rows),
                 .stops = stops};
  loop.sync.newestSerial = shownSerial;
  mosquitto_lib_init();
  if (stops == os::NoStopDescriptor || !SetUpClient(loop, secrets)) return 1;
  Log("shop " + options.shop + ", board on " + options.port + ", broker " + BrokerName(loop));
  ReachBoard(loop);
  PublishStatus(loop, false);
  const Ms refreshMs = static_cast<Ms>(options.refreshSeconds) * 1000;
  if (refreshMs > 0) loop.nextRefreshAt = Now() + refreshMs;
  loop.nextConnectAt = Now();  // the first attempt at once
  while (true) {
    Ms now = Now();
    if (loop.nextConnectAt && now >= *loop.nextConnectAt) TryConnect(loop);
    if (loop.nextBoardRetryAt && now >= *loop.nextBoardRetryAt) ReachBoard(loop);
    if (loop.nextRefreshAt && now >= *loop.nextRefreshAt) {
      chain::RefreshAll(loop.sync);
      loop.nextRefreshAt = now + refreshMs;
    }
    RecordNewest(loop);
    SendNextFrame(loop);
    PublishStatus(loop, false);
    now = Now();
    // While an attempt waits for its turn there is no connection to keep.
    Ms timeout = loop.connection != Connection::Waiting
                     ? TimeoutUntil(now, loop.nextMiscAt, KeepAliveMs)
                     : KeepAliveMs;
    timeout = TimeoutUntil(now, loop.nextConnectAt, timeout);
    timeout = TimeoutUntil(now, loop.nextBoardRetryAt, timeout);
    timeout = TimeoutUntil(now, loop.nextRefreshAt, timeout);
    if (chain::SerialToRecord(loop.sync)) timeout = TimeoutUntil(now, loop.nextRecordAt, timeout);
    if (loop.boardOpen && chain::NextRow(loop.sync))
      timeout = TimeoutUntil(now, loop.boardFreeAt, timeout);
    if (Serve(loop, timeout)) break;
  }
  Stop(loop);
  mosquitto_destroy(loop.client);
  mosquitto_lib_cleanup();
  return 0;
}

}  // namespace agent
