#pragma once
// Between chain/mqtt_client.cpp and the platform's half beside it.
#include <mosquitto.h>
#include <openssl/ssl.h>

#include "chain/connection.h"
#include "chain/mqtt_client.h"

namespace chain {

// TLS for an mqtts:// broker, by the platform's trust.
int SetUpTls(mosquitto* client, const Connection& options);

// The TLS handshake under way, if one is. libmosquitto 2.0.11 says it wants
// to write from the handshake's first blocked write until the handshake is
// over, yet only its read drives the handshake on: waiting for a writable
// socket would keep the loop busy on a connection slow to be accepted until
// the keep-alive gives up on it. So the handshake's own wish is waited for,
// and either readiness drives it on.
SSL* Handshake(mosquitto* client);

// After the poll: libmosquitto reads when the socket is readable, and writes
// when it is writable and no handshake is under way; turn.active says
// whether it did either.
void DriveSocket(mosquitto* client, SocketTurn& turn, bool readable, bool writable,
                 bool handshaking);

}  // namespace chain
