#pragma once
// One broker connection in the agent's manner: a single thread, libmosquitto
// driven by hand around poll, a retry after every failure. The caller owns
// the mosquitto callbacks; its own state struct is their userdata, and holds
// this Link.
#include <mosquitto.h>

#include <cstdint>
#include <string>

#include "agent/options.h"

namespace hq {

using Ms = std::int64_t;

enum class LinkState { Waiting, Connecting, Connected, Stopped };

struct Link {
  mosquitto* client = nullptr;
  const agent::Options* options = nullptr;
  std::string password;
  LinkState state = LinkState::Waiting;
  Ms nextAttemptAt = 0;
  Ms nextMiscAt = 0;
  int failures = 0;
  std::size_t broker = 0;
  bool everGiven = false;
  std::size_t given = 0;
  std::string program;  // names the log's lines
};

Ms MonotonicMs();
// The wall clock in ms; TABLICA_HQ_TEST_CLOCK_OFFSET_MS (tests only) moves it.
Ms WallMs();
void Log(const Link& link, const std::string& line);

// The client, its TLS and login from the options; the will when given.
// false with the reason logged.
bool SetUpLink(Link& link, const std::string& clientId, void* userdata,
               const std::string& willTopic, const std::string& willPayload);
std::string BrokerName(const Link& link);

// The first attempt, and each when its time comes.
void TryConnect(Link& link);
// From the connect callback (rc 0) and the disconnect callback.
void LinkUp(Link& link);
void LinkDown(Link& link, int rc);
// After any call that sent a packet.
void Touched(Link& link);

// A signal descriptor for SIGTERM and SIGINT, blocked for the process.
int StopSignals();

// Serves the socket (and the retry) once, waiting at most timeoutMs; true
// when a signal came.
bool ServeOnce(Link& link, int signals, Ms timeoutMs);

bool Publish(Link& link, const std::string& topic, const std::string& payload, bool retain,
             int* messageId);

}  // namespace hq
