#pragma once
// The agent's loop as its two halves share it: what it knows and does
// (agent/mqtt_loop.cpp), and the operating system's edge, which keeps its
// clock and its log, judges a failed attempt by its socket and starts it
// (agent/mqtt_loop_<os>.cpp).
#include <mosquitto.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "agent/linked_board.h"
#include "agent/mqtt_loop.h"
#include "agent/options.h"
#include "chain/sync.h"
#include "chain/topics.h"
#include "os/interrupt.h"
#include "rates/rates_file.h"

namespace agent {

using Ms = std::int64_t;

enum class Connection {
  Waiting,     // for the next attempt's turn, at nextConnectAt
  Attempting,  // between a connect call and its CONNACK, or its failure
  Connected,
  Stopping,  // the agent's own disconnect of its session, at its stop
};

// Everything the loop knows, owned by RunLoop and given to every
// libmosquitto callback as its userdata.
struct AgentLoop {
  const Options& options;
  const rates::Layout* layout;  // null: rows are numbers
  std::string version;
  chain::Topics topics;
  chain::Sync sync;
  os::StopDescriptor stops = os::NoStopDescriptor;
  mosquitto* client = nullptr;

  Connection connection = Connection::Waiting;
  std::optional<Ms> nextConnectAt{};  // while Waiting
  int failures = 0;
  Ms connectedAt = 0;
  int lostEarly = 0;  // sessions in a row the broker ended soon after their connect
  // The node of --broker being reached, and the one the client was last
  // given: after a failure the next attempt goes to the next node, so a shop
  // whose node is lost moves to another of the cluster. An attempt on the
  // node the client holds reconnects; any other is a new connect.
  std::size_t broker = 0;
  std::optional<std::size_t> given{};
  Ms nextMiscAt = 0;         // when the client's keep-alive may next need loop_misc
  int stopMessagesLeft = 0;  // of the stop's last messages, those not yet acknowledged

  LinkedBoard board{};
  bool boardOpen = false;
  Ms boardFreeAt = 0;  // the wait after the last frame ends
  std::optional<Ms> nextBoardRetryAt{};
  std::optional<Ms> nextRefreshAt{};
  std::optional<Ms> nextRecordAt{};  // after a failed record of the newest serial

  std::string publishedKey{};  // what the last status said, its time left out
  std::mt19937 random{std::random_device{}()};
};

// The edge's. The clock is libmosquitto's own, which it judges its
// keep-alive by.
Ms Now();
// One line, "tablica-agent: " before it, to standard error.
void Log(const std::string& line);
// Why an attempt's socket says it failed, as poll left it; empty while it
// says nothing of the kind.
std::string AttemptFailure(int socket, short revents);

// The agent's, with the stop requests the edge watches: until a stop
// request came, then the stop. Returns the exit code.
int RunLoop(const Options& options, const Secrets& secrets, const rates::Layout* layout,
            const std::string& version, std::optional<std::uint64_t> shownSerial,
            os::StopDescriptor stops);

}  // namespace agent
