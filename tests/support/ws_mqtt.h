#pragma once
// MQTT 5 over websockets as a browser speaks it through nginx to the
// console's listener: just enough to log in and publish, and to see the
// broker's CONNACK and PUBACK reason codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testing_support {

// What the broker answered a client that logged in and published once.
struct WssAnswer {
  int connack =
      -1;  // CONNACK's reason code: 0 logged in, 135 not authorized (mosquitto gives no 134)
  int puback = -1;  // PUBACK's: 0 or 16 taken, 135 not authorized
  std::string trouble;
};

// MQTT 5 in websocket frames, as nginx passes a browser's to the console's
// listener (plain websockets on loopback): just enough to log in and publish
// once, retained at QoS 1.
class WsClient {
public:
  explicit WsClient(int port) : trouble_("not connected") {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      trouble_ = "cannot connect";
      return;
    }
    const std::string upgrade = "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: mqtt\r\n\r\n";
    Write(upgrade);
    trouble_.clear();
    std::string reply;
    char byte = 0;
    while (reply.find("\r\n\r\n") == std::string::npos && recv(fd_, &byte, 1, 0) == 1)
      reply += byte;
    if (reply.rfind("HTTP/1.1 101", 0) != 0) trouble_ = "no websocket: " + reply;
  }
  ~WsClient() {
    if (fd_ >= 0) close(fd_);
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Why the client is not ready to send, or empty.
  const std::string& Trouble() const { return trouble_; }

  // Receive gives up after this long without a byte.
  void WaitAtMost(std::chrono::milliseconds wait) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(wait.count() % 1000 * 1000);
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }

  // One MQTT packet in one masked binary frame (a zero mask leaves the bytes
  // as they are).
  void Send(std::uint8_t type, const std::string& body) {
    std::string packet(1, static_cast<char>(type));
    for (std::size_t length = body.size();;) {
      const auto digit = static_cast<std::uint8_t>(length % 128);
      length /= 128;
      packet += static_cast<char>(length > 0 ? digit | 0x80 : digit);
      if (length == 0) break;
    }
    packet += body;
    std::string frame = "\x82";
    if (packet.size() < 126) {
      frame += static_cast<char>(0x80 | packet.size());
    } else {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(packet.size() >> 8);
      frame += static_cast<char>(packet.size() & 0xff);
    }
    frame += std::string(4, '\0') + packet;
    Write(frame);
  }

  // The next MQTT packet, type byte first; the broker sends one a frame.
  std::string Receive() {
    std::uint8_t head[2];
    if (!Read(head, 2)) return {};
    std::size_t length = head[1] & 0x7f;
    if (length == 126) {
      std::uint8_t more[2];
      if (!Read(more, 2)) return {};
      length = static_cast<std::size_t>(more[0] << 8 | more[1]);
    }
    std::string payload(length, '\0');
    if (!Read(reinterpret_cast<std::uint8_t*>(payload.data()), length)) return {};
    return (head[0] & 0x0f) == 2 ? payload : Receive();
  }

private:
  void Write(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return;
      done += static_cast<std::size_t>(sent);
    }
  }

  bool Read(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      const ssize_t got = recv(fd_, bytes + done, count - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  std::string trouble_;
};

inline std::string Field(const std::string& text) {
  return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xff)} +
         text;
}

// Logs in with MQTT 5, clean start, keep-alive 60 s and no properties: with
// a user name and a password, or with neither for an empty USER; as the
// client id ID, or with none for the broker to choose. Gives CONNACK's
// reason code, or -1 without a CONNACK.
inline int LogIn(WsClient& client, const std::string& user, const std::string& password,
                 const std::string& id = "") {
  const std::string flags = user.empty() ? "\x02" : "\xc2";
  const std::string login = user.empty() ? "" : Field(user) + Field(password);
  client.Send(0x10,
              Field("MQTT") + "\x05" + flags + std::string("\x00\x3c\x00", 3) + Field(id) + login);
  const std::string connack = client.Receive();
  if (connack.size() < 4 || static_cast<std::uint8_t>(connack[0]) != 0x20) return -1;
  return static_cast<std::uint8_t>(connack[3]);
}

// Publishes once at QoS 1, retained unless told, over a client that is
// logged in. Gives PUBACK's reason code, or -1 without a PUBACK.
inline int PublishOn(WsClient& client, const std::string& topic, const std::string& payload,
                     bool retain = true) {
  client.Send(retain ? 0x33 : 0x32, Field(topic) + std::string("\x00\x01\x00", 3) + payload);
  const std::string puback = client.Receive();
  if (puback.size() < 4 || static_cast<std::uint8_t>(puback[0]) != 0x40) return -1;
  // Reason 0 may be left out, with the rest.
  return puback.size() > 4 ? static_cast<std::uint8_t>(puback[4]) : 0;
}

}  // namespace testing_support
