#pragma once
#include <termios.h>

#include <string>

namespace testing_support {

// What has arrived on a non-blocking terminal end: waits up to timeoutMs for
// the first byte, then reads until 20 ms pass without more or the other side
// is closed and drained.
std::string ReadArrivedOn(int line, int timeoutMs);

// A pseudo-terminal whose slave side stays open for the whole test, so what
// a program writes there waits on the master side until it is read.
class PseudoTerminal {
public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }

  // Everything that has arrived so far, waiting up to timeoutMs for the first byte.
  std::string ReadArrived(int timeoutMs = 200) const;
  termios State() const;
  void SetState(const termios& state) const;
  // Writes through the slave until the master's buffer takes no more.
  void FillUp() const;

private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace testing_support
