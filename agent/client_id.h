#pragma once
// The client id the agent connects with: the broker ends the session of an id
// in use when another client connects with it, so the id is one that no
// client but the shop's own agent can give.
#include <string>
#include <string_view>

namespace agent {

// Logging in with a certificate: tablica-agent-SHOP. A broker that names the
// session by the certificate, as the shipped mosquitto configuration does,
// lets no other client end it whatever the id.
std::string ClientIdOf(std::string_view shop);

// Logging in with a password: tablica-agent-SHOP-HEX, HEX the first 32 hex
// digits of HMAC-SHA256 keyed with the password over "tablica-agent client
// id " and the shop. A broker such as nats-server 2.9 ties no id to a user;
// this one is known only to who holds the password. The same password gives
// the same id, so an agent started again ends the session of one that hung.
std::string ClientIdOf(std::string_view shop, std::string_view password);

}  // namespace agent
