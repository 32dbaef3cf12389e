#pragma once
// The libmosquitto client the agent and headquarters' tools both drive from
// a poll loop of their own, beside the stop requests' descriptor: how it is
// made and logged in, and one turn of its socket. What a failed attempt
// means, and when to try again, stays with each program.
#include <mosquitto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "chain/connection.h"
#include "os/interrupt.h"

namespace chain {

// Before anything else uses OpenSSL. On Windows no openssl.cnf is read,
// nor one that OPENSSL_CONF names: its folder is compiled in, and a file
// planted there could weaken every connection. On Linux the system's
// configuration stands, as for every program there.
void PrepareTls();

// MQTT 3.1.1 with Nagle's algorithm off: a status and its acknowledgements
// are small packets, each waited for, which Nagle would hold back until the
// one before is answered. nullptr when libmosquitto cannot make one.
mosquitto* NewClient(const std::string& clientId, void* userdata);

// The last will (none when willTopic is empty), the login of a password
// user, and TLS for an mqtts:// broker. The broker's chain and name are
// always checked: there is no way to turn either off. On Linux against
// --cafile or /etc/ssl/certs; on Windows against --cafile or the system's
// ROOT store.
int SetUpSession(mosquitto* client, const Connection& options, const std::string& password,
                 const std::string& willTopic, std::string_view willPayload);

struct SocketTurn {
  bool signalled = false;
  std::string request;  // what asked for the stop, when signalled
  int socket = -1;      // the client's socket this turn, -1 when none was watched
  short revents = 0;    // as poll (WSAPoll) set them
  bool active = false;  // the library read or wrote: the keep-alive restarts
  bool failed = false;  // poll itself failed
};

// Waits at most timeoutMs for a stop request or the client's socket (none
// while waiting for the next attempt: the socket of a failed attempt would
// say it failed again and again), then lets libmosquitto read and write.
// The request is read off its descriptor.
SocketTurn ServeSocket(mosquitto* client, os::StopDescriptor stops, bool waiting,
                       std::int64_t timeoutMs);

}  // namespace chain
