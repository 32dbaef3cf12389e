// Sends one frame to a pseudo-terminal shown as /dev/ttyS0, with tablica and
// with the senders a user might write instead, and prints medians:
//   serial_senders [runs]
//   serial_senders --smoke   one run each, no whole board: do all senders work?
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using testing_support::Invocation;
using testing_support::Outcome;

// A row of the table: its label and how to start it; Measure maps /dev/ttyS0 to a pseudo-terminal
// of its own for each run.
struct Sender {
  std::string name;
  Invocation invocation;
};

// Kept as printf escapes, so the shell's printf turns them into bytes; Measure accepts a run only
// if 11 bytes reach the line.
const char FrameEscapes[] = "\\004\\024\\001\\002\\003\\004\\024\\002\\003\\004\\005";

// The first entry sets no executable of its own, and main takes it as the reference for every
// ratio, so it has to stay first.
std::vector<Sender> Senders() {
  std::vector<Sender> senders;
  senders.push_back({"tablica", Invocation{{"0", "5", "4.1234", "4.2345"}}});
  // The shell sender sets the line up with stty, writes the frame and then sleeps 0.8 s after it,
  // as the Python sender does.
  Invocation shell{{"-c", std::string("stty -F /dev/ttyS0 1200 cs8 -parenb -cstopb -crtscts "
                                      "-ixon -ixoff raw -echo && printf '") +
                              FrameEscapes + "' > /dev/ttyS0 && sleep 0.8"}};
  shell.executable = "/bin/sh";
  senders.push_back({"shell (stty, printf, sleep)", shell});
  Invocation python{
      {"-c", "import serial, time\n"
             "port = serial.Serial('/dev/ttyS0', 1200, bytesize=8, parity='N', stopbits=1,\n"
             "                     xonxoff=False, rtscts=False, dsrdtr=False)\n"
             "port.write(bytes([4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5]))\n"
             "port.close()\n"
             "time.sleep(0.8)\n"}};
  python.executable = "/usr/bin/python3";
  senders.push_back({"Python (pyserial)", python});
  return senders;
}

// Takes index size/2 after sorting, the upper middle for an even count; it needs at least one
// value.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of one sender's runs: wall and CPU ms, peak resident size from ru_maxrss, and ms from
// start until the last byte read on the master side.
struct Measured {
  double wallMs, cpuMs, peakKb, lastByteMs;
};

double Milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// Each run gets a fresh pseudo-terminal, so no bytes from an earlier run are counted; a run that
// fails or puts other than 11 bytes on the line ends the program with exit code 1.
Measured Measure(const Sender& sender, int runs) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> wall, cpu, peak, lastByte;
  for (int i = 0; i < runs; ++i) {
    testing_support::PseudoTerminal pty;
    Invocation run = sender.invocation;
    run.devices = {{"ttyS0", pty.SlavePath()}};
    std::string line;
    rusage usage{};
    const Clock::time_point start = Clock::now();
    Clock::time_point lastArrival = start;
    testing_support::RunWatch watch;
    watch.line = pty.Master();
    // Collects every chunk read from the master and notes when the latest one came, measured from
    // just before RunTablica starts.
    watch.arrived = [&](std::string_view bytes) {
      line += bytes;
      lastArrival = Clock::now();
    };
    watch.ended = [&](const rusage& used) { usage = used; };
    const Outcome outcome = testing_support::RunTablica(run, watch);
    if (outcome.exitCode != 0 || line.size() != 11) {
      std::fprintf(stderr, "%s: exit %d, %zu bytes on the line: %s\n", sender.name.c_str(),
                   outcome.exitCode, line.size(), outcome.err.c_str());
      std::exit(1);
    }
    wall.push_back(static_cast<double>(outcome.took.count()));
    cpu.push_back(Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime));
    // On Linux ru_maxrss is in kilobytes, which is the unit the table heading gives.
    peak.push_back(static_cast<double>(usage.ru_maxrss));
    lastByte.push_back(std::chrono::duration<double, std::milli>(lastArrival - start).count());
  }
  return {Median(wall), Median(cpu), Median(peak), Median(lastByte)};
}

// One run per row, as a script fills a board; the sender's own frame is sent
// for every row, which changes nothing of the cost.
Measured FillBoard(const Sender& sender) {
  // Wall, CPU and last-byte times add up over the 32 runs, while peak memory is the largest of any
  // single run, as the runs follow one another.
  Measured total{};
  for (int row = 1; row <= 32; ++row) {
    const Measured one = Measure(sender, 1);
    total.wallMs += one.wallMs;
    total.cpuMs += one.cpuMs;
    total.peakKb = std::max(total.peakKb, one.peakKb);
    total.lastByteMs += one.lastByteMs;
  }
  return total;
}

// A zero base prints 0.00x rather than dividing by zero; e.g. 150 against 50 gives " (3.00x)".
std::string Ratio(double value, double base) {
  char text[32];
  std::snprintf(text, sizeof text, " (%.2fx)", base > 0 ? value / base : 0.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  // --smoke gives one run, a number gives that many but at least 1, and no argument gives 7, so
  // every median has a value.
  const int runs = smoke ? 1 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::printf("One frame to a pseudo-terminal, median of %d runs each\n\n", runs);
  std::printf("| sender | wall ms | CPU ms | peak memory KiB | last frame byte ms |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  const std::vector<Sender> senders = Senders();
  Measured reference{};
  for (const Sender& sender : senders) {
    const Measured m = Measure(sender, runs);
    // The reference is found by address, so it is the first sender even if another has the same
    // name.
    const bool isReference = &sender == &senders.front();
    if (isReference) reference = m;
    // Ratio's temporary strings live until the end of the full expression, so their c_str()
    // pointers stay valid through the printf call.
    std::printf("| %s | %.0f%s | %.2f%s | %.0f%s | %.2f%s |\n", sender.name.c_str(), m.wallMs,
                isReference ? "" : Ratio(m.wallMs, reference.wallMs).c_str(), m.cpuMs,
                isReference ? "" : Ratio(m.cpuMs, reference.cpuMs).c_str(), m.peakKb,
                isReference ? "" : Ratio(m.peakKb, reference.peakKb).c_str(), m.lastByteMs,
                isReference ? "" : Ratio(m.lastByteMs, reference.lastByteMs).c_str());
  }

  // A smoke run stops before the whole board, which would cost 32 more runs per sender.
  if (smoke) return 0;

  std::printf("\nA whole board: 32 runs, one per row, one after another\n\n");
  std::printf("| sender | wall s | CPU ms |\n|---|---:|---:|\n");
  for (const Sender& sender : senders) {
    const Measured m = FillBoard(sender);
    const bool isReference = &sender == &senders.front();
    // The reference is replaced by the board's totals, so the second table's ratios compare whole
    // boards.
    if (isReference) reference = m;
    std::printf("| %s | %.2f%s | %.1f%s |\n", sender.name.c_str(), m.wallMs / 1000.0,
                isReference ? "" : Ratio(m.wallMs, reference.wallMs).c_str(), m.cpuMs,
                isReference ? "" : Ratio(m.cpuMs, reference.cpuMs).c_str());
  }
  return 0;
}
