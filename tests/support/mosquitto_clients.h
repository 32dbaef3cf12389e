#pragma once
// A real mosquitto and its own command-line clients, as headquarters and a
// shop's reader use them: what every test of the agent against mosquitto shares.
#include <sys/types.h>

#include <string>

namespace testing_support {

// Starts mosquitto with this config and waits up to 5 s until it answers on
// the port.
pid_t StartMosquitto(const std::string& config, const std::string& log, int port);

// The topic's retained value on the broker at the loopback port, or "" when
// there is none.
std::string RetainedOn(int port, const std::string& topic);

// Waits up to 10 s for the retained value to contain the text; the last
// value read.
std::string AwaitRetainedOn(int port, const std::string& topic, const std::string& part);

// Publishes the payload retained at QoS 1, as headquarters does; the
// scratch file holds it on the way.
void PublishRetainedOn(int port, const std::string& topic, const std::string& payload,
                       const std::string& scratch);

// The payload's SHA-256 in lower-case hex, as sha256sum says it.
std::string Sha256Of(const std::string& payload, const std::string& scratch);

}  // namespace testing_support
