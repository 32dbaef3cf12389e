// tablica-hq publish: one request to the ledger, its answer, and with --wait
// the shops' statuses until each shows the stamped table.
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "chain/table.h"
#include "chain/topics.h"
#include "hq/link.h"
#include "hq/serve.h"
#include "chain/stamp.h"
#include "hq/topics.h"

namespace hq {
namespace {

using nlohmann::json;

// How long the ledger is given to answer, and how often the same request
// goes again meanwhile (a ledger restarted since answers it from its record).
constexpr Ms AnswerWaitMs = 30000;
constexpr Ms ResendMs = 3000;

struct Request {
  Link link;
  const HqOptions* options = nullptr;
  std::string me;
  std::string id;
  std::string message;
  int subscriptions = 0;  // unacknowledged
  Ms sentAt = -1;
  std::optional<json> answer;
  std::map<std::string, json> statuses;
  std::map<std::string, std::string> online;
};

Request* Of(void* userdata) { return static_cast<Request*>(userdata); }

void Error(const std::string& line) {
  std::fprintf(stderr, "tablica-hq publish: %s\n", line.c_str());
}

// Who the broker will say sent the request: the user name, or the CN of the
// certificate.
std::string Identity(const chain::Connection& options) {
  if (!options.username.empty()) return options.username;
  if (options.cert.empty()) return {};
  FILE* file = std::fopen(options.cert.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  char name[256] = {};
  const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                               name, sizeof name);
  X509_free(certificate);
  return length > 0 ? std::string(name, static_cast<std::size_t>(length)) : std::string();
}

void Subscribe(Request& request, const std::string& filter) {
  if (mosquitto_subscribe(request.link.client, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS)
    ++request.subscriptions;
  Touched(request.link);
}

void OnConnect(mosquitto*, void* userdata, int rc) {
  Request& request = *Of(userdata);
  if (rc != 0) {
    Error(std::string("the broker refused the connection: ") + mosquitto_connack_string(rc));
    return;
  }
  LinkUp(request.link);
  request.subscriptions = 0;
  Subscribe(request, ReplyTopic(request.me));
  if (request.options->waitSeconds) {
    Subscribe(request, "tablica/v1/+/status");
    Subscribe(request, "tablica/v1/+/online");
  }
}

void OnDisconnect(mosquitto*, void* userdata, int rc) { LinkDown(Of(userdata)->link, rc); }

void Send(Request& request) {
  Publish(request.link, RequestTopic(request.me), request.message, false, nullptr);
  request.sentAt = MonotonicMs();
}

void OnSubscribe(mosquitto*, void* userdata, int, int, const int*) {
  Request& request = *Of(userdata);
  if (--request.subscriptions == 0 && !request.answer) Send(request);
}

void OnMessage(mosquitto*, void* userdata, const mosquitto_message* message) {
  Request& request = *Of(userdata);
  if (message->topic == nullptr) return;
  const std::string topic = message->topic;
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<std::size_t>(std::max(message->payloadlen, 0)));
  if (topic == ReplyTopic(request.me)) {
    const json reply = json::parse(payload, nullptr, false);
    if (!reply.is_discarded() && reply.is_object() && reply.value("id", "") == request.id)
      request.answer = reply;
    return;
  }
  if (const std::string shop = ShopOf(topic, "status"); !shop.empty()) {
    const json status = json::parse(payload, nullptr, false);
    if (!status.is_discarded() && status.is_object()) request.statuses[shop] = status;
  } else if (const std::string shop = ShopOf(topic, "online"); !shop.empty()) {
    request.online[shop] = payload;
  }
}

std::string Unconfirmed(const Request& request, const std::string& shop,
                        const std::string& digest) {
  const auto online = request.online.find(shop);
  if (online != request.online.end() && online->second == "0") return "offline";
  const auto status = request.statuses.find(shop);
  if (status == request.statuses.end()) return "no status";
  const json& value = status->second;
  if (value.contains("shown") && value["shown"] == digest) return {};
  std::string state = value.value("state", "?");
  if (value.contains("target") && value["target"] == digest) return state;
  return state + ", not yet given the table";
}

}  // namespace

int PublishThroughLedger(const HqOptions& options, const std::string& password) {
  struct stat facts {};
  const int fd = open(options.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    Error(options.file + ": not a regular file that can be read");
    if (fd >= 0) close(fd);
    return 2;
  }
  if (static_cast<std::size_t>(facts.st_size) > chain::MaxPayloadBytes) {
    close(fd);
    Error(options.file + ": " + chain::PayloadSizeProblem(static_cast<std::size_t>(facts.st_size)));
    return 2;
  }
  std::string table(static_cast<std::size_t>(facts.st_size), '\0');
  const ssize_t got = read(fd, table.data(), table.size());
  close(fd);
  if (got != static_cast<ssize_t>(table.size())) {
    Error(options.file + ": cannot read it whole");
    return 2;
  }
  static Request request;
  request.options = &options;
  request.link.options = &options.connection;
  request.link.password = password;
  request.link.program = "tablica-hq publish";
  request.me = Identity(options.connection);
  if (request.me.empty()) {
    Error("no identity to send as: give --cert (its CN names the sender) or --username");
    return 2;
  }
  std::random_device random;
  char id[40];
  std::snprintf(id, sizeof id, "%08x%08x%08x", random(), random(), random());
  request.id = id;
  json header = {{"id", request.id},
                 {"all", options.all},
                 {"shops", options.shops},
                 {"max_move", options.maxMove}};
  if (options.at) header["at"] = *options.at;
  if (!options.force.empty()) header["force"] = options.force;
  request.message = header.dump() + "\n" + table;
  const int signals = StopSignals();
  if (signals < 0 || !SetUpLink(request.link, "tablica-hq-publish-" + request.id, &request, "", ""))
    return 4;
  mosquitto_connect_callback_set(request.link.client, OnConnect);
  mosquitto_disconnect_callback_set(request.link.client, OnDisconnect);
  mosquitto_subscribe_callback_set(request.link.client, OnSubscribe);
  mosquitto_message_callback_set(request.link.client, OnMessage);
  TryConnect(request.link);
  const Ms start = MonotonicMs();
  // The answer comes once the broker has acknowledged every shop's table;
  // at a thousand shops a broker that saves at every change takes longer
  // than 30 s, and a caller who waits for the boards waits that long too.
  const Ms answerWaitMs =
      std::max<Ms>(AnswerWaitMs, static_cast<Ms>(options.waitSeconds.value_or(0)) * 1000);
  while (!request.answer && MonotonicMs() - start < answerWaitMs) {
    if (request.link.state == LinkState::Connected && request.sentAt >= 0 &&
        MonotonicMs() - request.sentAt >= ResendMs)
      Send(request);
    if (ServeOnce(request.link, signals, 200)) return 4;
  }
  if (!request.answer) {
    Error("no answer from the ledger within " + std::to_string(answerWaitMs / 1000) +
          " s: whether it recorded the table is unknown; see tablica-hq history");
    return 4;
  }
  const json& answer = *request.answer;
  if (!answer.value("ok", false)) {
    Error("the ledger refused the table:");
    if (answer.contains("problems"))
      for (const json& problem : answer["problems"])
        std::fprintf(stderr, "  %s\n", problem.get<std::string>().c_str());
    return 1;
  }
  std::vector<std::string> shops = answer.value("shops", std::vector<std::string>());
  if (answer.contains("held_until")) {
    std::printf("held as table %lld until %s for %zu shops\n",
                static_cast<long long>(answer.value("table", 0LL)),
                answer["held_until"].get<std::string>().c_str(), shops.size());
    return 0;
  }
  const std::string digest = answer.value("digest", "");
  std::printf("recorded and published as stamp %llu (%s) to %zu shops\n",
              static_cast<unsigned long long>(answer.value("stamp", 0ULL)), digest.c_str(),
              shops.size());
  std::fflush(stdout);
  if (!options.waitSeconds) return 0;
  const Ms deadline = MonotonicMs() + static_cast<Ms>(*options.waitSeconds) * 1000;
  while (true) {
    std::vector<std::string> waiting;
    for (const std::string& shop : shops) {
      std::string state = Unconfirmed(request, shop, digest);
      if (!state.empty()) waiting.push_back(shop + " (" + state.append(")"));
    }
    if (waiting.empty()) {
      std::printf("confirmed by every shop\n");
      return 0;
    }
    if (MonotonicMs() >= deadline) {
      Error("not confirmed within " + std::to_string(*options.waitSeconds) + " s by " +
            std::to_string(waiting.size()) + " shops:");
      for (const std::string& shop : waiting) std::fprintf(stderr, "  %s\n", shop.c_str());
      return 3;
    }
    if (ServeOnce(request.link, signals, 200)) return 3;
  }
}

}  // namespace hq
