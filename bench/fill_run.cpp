// A whole board of 32 rows to a pseudo-terminal shown as /dev/ttyS0: one
// tablica-fill run against a shell loop of 32 tablica runs, wall and CPU,
// beside the floor of 32 frames at 1200 bit/s and their 800 ms waits:
//   fill_run [rounds]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fill_paths.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/run_tablica.h"

namespace {

using testing_support::Invocation;
using testing_support::Outcome;

// The rows filled in each run; the expected byte count, both floors and the per-row CPU comparison
// all scale with it.
constexpr int Rows = 32;
// 11 bytes of 10 bits at 1200 bit/s, then the wait.
constexpr double FloorMs = Rows * (11 * 10 * 1000.0 / 1200 + 800);

// What one run costs: wall time from RunTablica, the run's user plus system CPU from its rusage,
// and the bytes that reached the master side.
struct Measured {
  double wallMs = 0;
  double cpuMs = 0;
  std::size_t bytes = 0;
};

// Runs one invocation with /dev/ttyS0 mapped to a fresh pseudo-terminal's slave and counts every
// byte read from the master; a failed run is only reported, and its figures are still returned, so
// the byte check in main is what stops the benchmark.
Measured Measure(const Invocation& run) {
  testing_support::PseudoTerminal pty;
  Invocation shown = run;
  shown.devices = {{"ttyS0", pty.SlavePath()}};
  Measured measured;
  testing_support::RunWatch watch;
  watch.line = pty.Master();
  watch.arrived = [&](std::string_view bytes) { measured.bytes += bytes.size(); };
  watch.ended = [&](const rusage& usage) {
    // Seconds and microseconds are summed separately; e.g. 0 s 300000 us user and 0 s 250000 us
    // system give 550 ms.
    measured.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  const Outcome outcome = testing_support::RunTablica(shown, watch);
  measured.wallMs = static_cast<double>(outcome.took.count());
  if (outcome.exitCode != 0) std::fprintf(stderr, "run failed: %s", outcome.err.c_str());
  return measured;
}

// Takes the element at index size/2 after sorting, the middle for an odd count and the upper of
// the two middles for an even one; it needs at least one value.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument there are three rounds; each Median below needs at least one.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  testing_support::TemporaryFolder folder;
  const std::string rates = folder.Path() + "/kursy.csv";
  {
    std::ofstream file(rates, std::ios::binary);
    // One heading line, then one line per board row with semicolon-separated fields, decimal
    // commas and CR LF endings.
    file << "wiersz;kupno;sprzedaz\r\n";
    for (int row = 1; row <= Rows; ++row) {
      // Row 13 is written as 13;3,1234;4,23, so each row's figures change with the row's last
      // digit.
      file << row << ";" << row % 10 << ",1234;4,2" << row % 10 << "\r\n";
    }
  }
  Invocation fill{{"-q", "0", rates}};
  fill.executable = fill_built::Fill;
  // The script gets tablica's path as $0 and calls it once per row with the same figures the file
  // holds, so both runs put the same rows on the line.
  Invocation loop{{"-c",
                   "for row in $(seq 1 32); do \"$0\" 0 $row $((row % 10)),1234 "
                   "4,2$((row % 10)); done",
                   testing_support::TablicaExecutable()}};
  loop.executable = "/bin/sh";

  std::vector<double> fillWall, fillCpu, loopWall, loopCpu;
  for (int round = 0; round < rounds; ++round) {
    const Measured a = Measure(fill);
    const Measured b = Measure(loop);
    // Each row is expected to put 11 bytes on the line, so both runs must deliver 352; anything
    // else ends the benchmark before any figure is printed.
    if (a.bytes != 11 * Rows || b.bytes != 11 * Rows) {
      std::fprintf(stderr, "bytes on the line: fill %zu, loop %zu\n", a.bytes, b.bytes);
      return 1;
    }
    fillWall.push_back(a.wallMs);
    fillCpu.push_back(a.cpuMs);
    loopWall.push_back(b.wallMs);
    loopCpu.push_back(b.cpuMs);
  }
  // On a pseudo-terminal bytes take no line time, so only the 800 ms waits bound a run from below:
  // 32 x 800 = 25600 ms.
  const double floorPty = Rows * 800.0;
  std::printf("| run | wall ms | CPU ms |\n|---|---:|---:|\n");
  std::printf("| tablica-fill, 32 rows | %.0f | %.1f |\n", Median(fillWall), Median(fillCpu));
  std::printf("| shell loop of 32 tablica runs | %.0f (%.3fx) | %.1f (%.2fx) |\n", Median(loopWall),
              Median(loopWall) / Median(fillWall), Median(loopCpu),
              Median(loopCpu) / Median(fillCpu));
  std::printf("| floor, 32 x 800 ms (no line time on a pseudo-terminal) | %.0f (%.4fx) | |\n",
              floorPty, floorPty / Median(fillWall));
  // 11 bytes of 10 bits at 1200 bit/s take 91.67 ms, so 32 x 891.67 gives about 28533 ms.
  std::printf("| floor at 1200 bit/s, 32 x (91.7 + 800) ms | %.0f | |\n", FloorMs);
  // The last figure sets fill's CPU for all 32 rows against one tablica run's CPU, taken as the
  // loop's median divided by 32.
  std::printf("fill over its pseudo-terminal floor: %+.2f%%; fill CPU per 32 rows over one "
              "tablica run's: %.2f\n",
              (Median(fillWall) / floorPty - 1) * 100, Median(fillCpu) / (Median(loopCpu) / Rows));
  return 0;
}
