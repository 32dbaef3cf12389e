// tablica-fill: every row of an exchange-rate board from a rates file, checked
// first, then sent over one port or board held for the whole fill.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "app/arguments.h"
#include "app/report.h"
#include "emulator/board_picture.h"
#include "fill/board_preview.h"
#include "fill/delivery.h"
#include "fill/interrupt.h"
#include "fill/options.h"
#include "fill/progress.h"
#include "fill/rates_file.h"
#include "fill/terminal.h"
#include "link/serial/comm.h"
#include "os/command_line.h"
#include "os/console.h"
#include "os/tick.h"

namespace fill {
namespace {

constexpr int ExitDelivered = 0;
constexpr int ExitPort = 1;
constexpr int ExitBadInput = 2;
constexpr int ExitNotDelivered = 3;
constexpr int ExitInterrupted = 130;

// clang-format off
constexpr const char* Usage =
    "Uzycie: tablica-fill [-n|--dry-run [--svg PLIK]] [-q|--quiet] [--layout PLIK] PORT PLIK\n"
    "Ustawia wszystkie wiersze tablicy kursow z pliku kursow.\n"
    " PORT            jak w tablica: USB lub -1 dla USB, n dla COMn+1\n"
    " PLIK            plik kursow, '-' to standardowe wejscie;\n"
    "                 w linii WIERSZ KUPNO SPRZEDAZ, rozdzielone ';', ',' lub odstepami\n"
    " -n, --dry-run   sprawdza plik i pokazuje tablice, nic nie wysyla\n"
    " --svg PLIK      przy --dry-run obraz tablicy w SVG, '-' na standardowe wyjscie\n"
    " -q, --quiet     bez wskaznika postepu\n"
    " --layout PLIK   kody walut i ich wiersze, KOD WIERSZ w linii\n"
    " -h, --help      ten opis\n"
    " --version       wersja programu\n"
    "Kody wyjscia: 0 wyslano wszystko, 1 zly port lub blad portu, 2 zly plik lub opcje,\n"
    " 3 wiersz nie dotarl do tablicy, 130 przerwano\n";
// clang-format on

void Say(const std::string& text) { (void)os::WriteStandardError(text); }

struct Loaded {
  std::string text;
  std::string error;  // non-empty: unreadable
};

Loaded Load(const std::string& path) {
  Loaded loaded;
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    loaded.error = std::strerror(errno);
    return loaded;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) loaded.text.append(buffer, n);
  if (std::ferror(file)) loaded.error = std::strerror(errno);
  if (file != stdin) std::fclose(file);
  return loaded;
}

std::string SourceName(const std::string& path) {
  return path == "-" ? "(standardowe wejscie)" : path;
}

// Every problem on standard error; true when there were none.
bool ReportProblems(const std::string& path, const ProblemList& problems) {
  Say(FormatProblems(SourceName(path), problems));
  return problems.Empty();
}

struct Progress {
  bool shown = false;
  std::size_t total = 0;
  std::uint32_t start = 0;
  std::size_t width = 0;

  void Draw(const std::string& line) {
    std::string text = "\r" + line;
    if (line.size() < width) text += std::string(width - line.size(), ' ');
    width = line.size();
    Say(text);
  }
};

int Fill(const Options& options, std::int32_t portNumber, const std::vector<RateRow>& rows) {
  Progress progress{!options.quiet && StandardErrorIsTerminal(), rows.size(), os::TickCount()};
  if (progress.shown) {
    progress.Draw(ProgressLine(0, rows.size(), static_cast<int>(rows.size()) * 892));
  }
  const RowDone done = [&progress](std::size_t sent) {
    if (!progress.shown) return;
    const int elapsed = static_cast<int>(os::TickCount() - progress.start);
    progress.Draw(
        ProgressLine(sent, progress.total, MillisecondsLeft(sent, progress.total, elapsed)));
  };
  DeliveryReport report;
  CatchInterrupts();
  try {
    if (portNumber > 0) {
      FillOverCom(portNumber, rows, done, report);
    } else {
      FillOverUsb(rows, done, report);
    }
  } catch (const serial::ECommError& error) {
    if (progress.shown) Say("\n");
    app::ReportUncaught("ECommError", error.Message(), error.RaisedAt());
    if (report.sent > 0) Say(SentRowsText(rows, report.sent));
    return ExitPort;
  }
  InterruptHandled();
  if (progress.shown) {
    if (report.result == Result::Delivered) {
      progress.Draw(SummaryLine(report.sent, static_cast<int>(os::TickCount() - progress.start)));
    }
    Say("\n");
  }
  switch (report.result) {
  case Result::Delivered:
    return ExitDelivered;
  case Result::NotDelivered:
    Say(report.reason + "\n" + SentRowsText(rows, report.sent));
    return ExitNotDelivered;
  case Result::Interrupted:
    Say("Przerwano.\n" + SentRowsText(rows, report.sent));
    return ExitInterrupted;
  }
  return ExitNotDelivered;
}

int Run(const std::vector<std::string>& arguments) {
  const Options options = ParseOptions(arguments);
  if (!options.error.empty()) {
    Say("tablica-fill: " + options.error + "\n" + Usage);
    return ExitBadInput;
  }
  if (options.help) {
    if (os::WriteStandardOutput(Usage) != 0) return ExitPort;
    return 0;
  }
  if (options.version) {
    if (os::WriteStandardOutput(VersionText() + "\n") != 0) return ExitPort;
    return 0;
  }
  const std::int32_t portNumber = app::ParsePort(options.port);
  if (portNumber < 0) {
    Say("Nieprawidlowe okreslenie portu\n");
    return ExitPort;
  }

  Layout layout;
  bool good = true;
  if (!options.layoutPath.empty()) {
    const Loaded file = Load(options.layoutPath);
    if (!file.error.empty()) {
      Say(options.layoutPath + ": nie mozna odczytac ukladu: " + file.error + "\n");
      return ExitBadInput;
    }
    LayoutReading reading = ReadLayout(file.text);
    good = ReportProblems(options.layoutPath, reading.problems);
    layout = std::move(reading.codes);
  }
  const Loaded file = Load(options.file);
  if (!file.error.empty()) {
    Say(SourceName(options.file) + ": nie mozna odczytac pliku kursow: " + file.error + "\n");
    return ExitBadInput;
  }
  const RatesReading rates = ReadRates(file.text, options.layoutPath.empty() ? nullptr : &layout);
  good = ReportProblems(options.file, rates.problems) && good;
  if (!good) return ExitBadInput;

  if (options.dryRun) {
    const emulator::BoardState board = BoardAfter(rates.rows);
    if (options.svgPath == "-") {
      if (os::WriteStandardOutput(emulator::RenderBoardSvg(board)) != 0) return ExitPort;
      return ExitDelivered;
    }
    if (!options.svgPath.empty() && !emulator::SaveBoardPicture(options.svgPath, board)) {
      Say(options.svgPath + ": nie mozna zapisac obrazu tablicy\n");
      return ExitBadInput;
    }
    if (os::WriteStandardOutput(emulator::DrawBoard(board)) != 0) return ExitPort;
    return ExitDelivered;
  }
  return Fill(options, portNumber, rates.rows);
}

}  // namespace
}  // namespace fill

int main(int argc, char** argv) {
  os::PrepareConsole();
  try {
    return fill::Run(os::ProcessArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    app::ReportUncaught("EOutOfMemory", "Out of memory", nullptr);
  } catch (const std::exception& error) {
    app::ReportUncaught("Exception", error.what(), nullptr);
  }
  return 1;
}
