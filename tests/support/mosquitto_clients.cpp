#include "tests/support/mosquitto_clients.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/agent_paths.h"
#include "tests/support/agent_run.h"
#include "tests/support/files.h"

namespace testing_support {

pid_t StartMosquitto(const std::string& config, const std::string& log, int port) {
  const pid_t broker = StartProcess({agent_built::Mosquitto, "-c", config}, log);
  for (int i = 0; i < 100 && RetainedOn(port, "$SYS/broker/version").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return broker;
}

std::string RetainedOn(int port, const std::string& topic) {
  return CommandOutput("mosquitto_sub -p " + std::to_string(port) + " -t '" + topic +
                       "' -C 1 -W 1 2>/dev/null");
}

std::string AwaitRetainedOn(int port, const std::string& topic, const std::string& part) {
  std::string value;
  for (int i = 0; i < 40; ++i) {
    value = RetainedOn(port, topic);
    if (value.find(part) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return value;
}

void PublishRetainedOn(int port, const std::string& topic, const std::string& payload,
                       const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << payload;
  CommandOutput("mosquitto_pub -p " + std::to_string(port) + " -t '" + topic + "' -r -q 1 -f " +
                scratch);
}

std::string Sha256Of(const std::string& payload, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << payload;
  return CommandOutput("sha256sum " + scratch).substr(0, 64);
}

}  // namespace testing_support
