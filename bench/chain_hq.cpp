// Headquarters for the chain's benchmark: one TLS connection that publishes
// one table to the rates topic of every shop, retained and at QoS 1, as fast
// as the broker takes them, so that the publish itself adds no process start
// or handshake per shop to the figures:
//   chain_hq HOST PORT CAFILE CERT KEY FILE SHOP...
// or, for a broker that takes a password instead of a certificate (the NATS
// cluster), user:NAME and the password's file in place of CERT and KEY.
// Prints "UNIX_SECONDS SHOP" as each publish is handed to the client library,
// then waits until the broker has acknowledged every one.
#include <mosquitto.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool connected = false;
bool refused = false;
int acknowledged = 0;

double UnixSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void OnConnect(mosquitto*, void*, int rc) {
  connected = rc == 0;
  refused = rc != 0;
}

void OnPublish(mosquitto*, void*, int) { ++acknowledged; }

bool Fail(const char* what, int rc) {
  std::fprintf(stderr, "chain_hq: %s: %s\n", what, mosquitto_strerror(rc));
  return false;
}

// Serves the connection until done() or a 60 s deadline.
template <typename Done> bool ServeUntil(mosquitto* client, Done done) {
  const double deadline = UnixSeconds() + 60;
  while (!done() && !refused && UnixSeconds() < deadline) {
    const int rc = mosquitto_loop(client, 100, 1);
    if (rc != MOSQ_ERR_SUCCESS) return Fail("connection", rc);
  }
  return done();
}

bool PublishAll(mosquitto* client, const std::string& table,
                const std::vector<std::string>& shops) {
  std::string lines;
  for (const std::string& shop : shops) {
    const std::string topic = "tablica/v1/" + shop + "/rates";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.6f ", UnixSeconds());
    lines += stamp + shop + "\n";
    const int rc = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(table.size()),
                                     table.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) return Fail("publish", rc);
    // Hands what is queued to the socket now rather than after the last shop.
    (void)mosquitto_loop_write(client, 1);
  }
  std::fputs(lines.c_str(), stdout);
  const int wanted = static_cast<int>(shops.size());
  return ServeUntil(client, [wanted] { return acknowledged >= wanted; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fputs("usage: chain_hq HOST PORT CAFILE CERT|user:NAME KEY|PASSWORD_FILE FILE SHOP...\n",
               stderr);
    return 2;
  }
  std::ifstream file(argv[6], std::ios::binary);
  const std::string table((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    std::fprintf(stderr, "chain_hq: cannot read %s\n", argv[6]);
    return 2;
  }
  const std::vector<std::string> shops(argv + 7, argv + argc);
  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(nullptr, true, nullptr);
  if (client == nullptr) return 1;
  mosquitto_connect_callback_set(client, OnConnect);
  mosquitto_publish_callback_set(client, OnPublish);
  const std::string cert = argv[4];
  int rc = MOSQ_ERR_SUCCESS;
  if (cert.rfind("user:", 0) == 0) {
    std::ifstream secret(argv[5]);
    std::string password;
    std::getline(secret, password);
    rc = mosquitto_username_pw_set(client, cert.substr(5).c_str(), password.c_str());
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_tls_set(client, argv[3], nullptr, nullptr, nullptr, nullptr);
  } else {
    rc = mosquitto_tls_set(client, argv[3], nullptr, argv[4], argv[5], nullptr);
  }
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_connect(client, argv[1], std::stoi(argv[2]), 60);
  bool done =
      rc == MOSQ_ERR_SUCCESS ? ServeUntil(client, [] { return connected; }) : Fail("connect", rc);
  if (done) done = PublishAll(client, table, shops);
  if (!done) std::fprintf(stderr, "chain_hq: %d of %zu acknowledged\n", acknowledged, shops.size());
  mosquitto_disconnect(client);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  return done ? 0 : 1;
}
