#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  slavePath_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() {
  close(slave_);
  close(master_);
}

std::string ReadArrivedOn(int line, int timeoutMs) {
  std::string arrived;
  pollfd watch{line, POLLIN, 0};
  if (poll(&watch, 1, timeoutMs) <= 0) return arrived;
  for (;;) {
    char buffer[4096];
    const ssize_t n = read(line, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) {
      // Bytes may still be on their way through the line discipline.
      if (poll(&watch, 1, 20) <= 0) break;
      continue;
    }
    // EIO: the other side is closed and everything it sent has been read.
    if (n <= 0) break;
    arrived.append(buffer, static_cast<std::size_t>(n));
  }
  return arrived;
}

std::string PseudoTerminal::ReadArrived(int timeoutMs) const {
  return ReadArrivedOn(master_, timeoutMs);
}

termios PseudoTerminal::State() const {
  termios state{};
  tcgetattr(slave_, &state);
  return state;
}

void PseudoTerminal::SetState(const termios& state) const { tcsetattr(slave_, TCSANOW, &state); }

void PseudoTerminal::FillUp() const {
  const int writer = open(slavePath_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  termios raw = State();
  cfmakeraw(&raw);
  SetState(raw);
  // The master's own line discipline must keep what it cannot pass on, not drop it.
  termios masterRaw{};
  tcgetattr(master_, &masterRaw);
  cfmakeraw(&masterRaw);
  tcsetattr(master_, TCSANOW, &masterRaw);
  // The kernel moves queued bytes on behind the writer's back: fill again
  // after a pause until a pause frees no room at all.
  const std::string block(1024, 'x');
  for (int round = 0; round < 100; ++round) {
    bool took = false;
    while (write(writer, block.data(), block.size()) > 0) took = true;
    while (write(writer, block.data(), 1) > 0) took = true;
    if (!took && round > 0) break;
    usleep(20000);
  }
  close(writer);
}

}  // namespace testing_support
