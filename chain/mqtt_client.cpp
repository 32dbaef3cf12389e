#include "chain/mqtt_client.h"

#include "chain/mqtt_client_edge.h"

namespace chain {

SSL* Handshake(mosquitto* client) {
  auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(client));
  return ssl != nullptr && SSL_is_init_finished(ssl) == 0 ? ssl : nullptr;
}

void DriveSocket(mosquitto* client, SocketTurn& turn, bool readable, bool writable,
                 bool handshaking) {
  if (turn.socket >= 0 && readable) {
    mosquitto_loop_read(client, 1);
    turn.active = true;
  }
  if (!handshaking && mosquitto_socket(client) >= 0 && writable) {
    mosquitto_loop_write(client, 1);
    turn.active = true;
  }
}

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
  if (rc == MOSQ_ERR_SUCCESS && options.address.tls) rc = SetUpTls(client, options);
  return rc;
}

}  // namespace chain
