// tablica-fill: every row of an exchange-rate board from a rates file, checked
// first, then sent over one port or board held for the whole fill.
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/arguments.h"
#include "app/report.h"
#include "board/display/board_picture.h"
#include "board/display/picture_file.h"
#include "rates/board_preview.h"
#include "fill/delivery.h"
#include "fill/options.h"
#include "fill/progress.h"
#include "rates/rates_file.h"
#include "link/serial/comm.h"
#include "os/command_line.h"
#include "os/console.h"
#include "os/error_text.h"
#include "os/files.h"
#include "os/input_file.h"
#include "os/interrupt.h"
#include "os/terminal.h"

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
    "                 w linii WIERSZ;KUPNO;SPRZEDAZ, rozdzielone ';', tabulatorem,\n"
    "                 ',' lub odstepami\n"
    " -n, --dry-run   sprawdza plik i pokazuje tablice, nic nie wysyla\n"
    " --svg PLIK      przy --dry-run obraz tablicy w SVG, '-' na standardowe wyjscie\n"
    " -q, --quiet     bez wskaznika postepu\n"
    " --layout PLIK   kody walut i ich wiersze, KOD;WIERSZ w linii\n"
    " -h, --help      ten opis\n"
    " --version       wersja programu\n"
    "Kody wyjscia: 0 wyslano wszystko, 1 zly port lub blad portu, 2 zly plik lub opcje,\n"
    " 3 wiersz nie dotarl do tablicy, 130 przerwano\n";
// clang-format on

void Say(const std::string& text) { (void)os::WriteStandardError(text); }

// Neither a rates file nor a layout is ever near this size; a larger input
// is a wrong name or an endless stream, refused before it fills memory.
constexpr std::size_t InputBound = std::size_t{1} << 20;

struct Loaded {
  std::string text;
  std::string error;  // non-empty: unreadable, in words
  bool interrupted = false;
};

Loaded Load(const std::string& path) {
  os::InputRead read =
      path == "-" ? os::ReadStandardInput(InputBound) : os::ReadInputFile(path, InputBound);
  switch (read.failure) {
  case os::InputFailure::None:
    return {std::move(read.text), {}, false};
  case os::InputFailure::System:
    return {{}, os::PolishErrorText(read.error), false};
  case os::InputFailure::NotAFile:
    return {{}, "to nie jest zwykly plik ani potok", false};
  case os::InputFailure::TooLarge:
    return {{}, "wiekszy niz 1 MiB", false};
  case os::InputFailure::Interrupted:
    break;
  }
  return {{}, "przerwano", true};
}

std::string SourceName(const std::string& path) {
  return path == "-" ? "(standardowe wejscie)" : path;
}

// Every problem on standard error; true when there were none.
bool ReportProblems(const std::string& path, const rates::ProblemList& problems) {
  Say(rates::FormatProblems(SourceName(path), problems));
  return problems.Empty();
}

struct Inputs {
  bool good = true;
  bool interrupted = false;
  std::vector<rates::RateRow> rows;
  std::string skipped;  // which lines were titles and headers, for the dry run to say
};

std::string SkippedText(const std::string& path, const std::vector<rates::SkippedLine>& skipped) {
  const std::string lines = rates::SkippedLinesText(skipped);
  return lines.empty() ? "" : SourceName(path) + ": " + lines + "\n";
}

// The layout first, as the rates' rows may be its codes; every problem of
// both is reported before the answer.
Inputs ReadInputs(const Options& options) {
  Inputs inputs;
  rates::Layout layout;
  if (!options.layoutPath.empty()) {
    const Loaded file = Load(options.layoutPath);
    if (!file.error.empty()) {
      Say(SourceName(options.layoutPath) + ": nie mozna odczytac ukladu: " + file.error + "\n");
      return {false, file.interrupted, {}, {}};
    }
    rates::LayoutReading reading = rates::ReadLayout(file.text);
    inputs.good = ReportProblems(options.layoutPath, reading.problems);
    inputs.skipped = SkippedText(options.layoutPath, reading.skipped);
    layout = std::move(reading.codes);
  }
  const Loaded file = Load(options.file);
  if (!file.error.empty()) {
    Say(SourceName(options.file) + ": nie mozna odczytac pliku kursow: " + file.error + "\n");
    return {false, file.interrupted, {}, {}};
  }
  rates::RatesReading reading =
      rates::ReadRates(file.text, options.layoutPath.empty() ? nullptr : &layout);
  inputs.good = ReportProblems(options.file, reading.problems) && inputs.good;
  inputs.skipped += SkippedText(options.file, reading.skipped);
  inputs.rows = std::move(reading.rows);
  return inputs;
}

// A failed write is said, unlike a silent short output that looks whole.
int WriteOutput(std::string_view text) {
  const int error = os::WriteStandardOutput(text);
  if (error == 0) return ExitDelivered;
  Say("tablica-fill: nie mozna pisac na standardowe wyjscie: " + os::PolishErrorText(error) + "\n");
  return ExitBadInput;
}

// Why the picture may not go where it was asked to; empty when it may. A
// picture put in place of its own input, or of a FIFO or a device, would
// destroy what the user meant to keep.
std::string PictureRefusal(const Options& options) {
  const std::string& picture = options.svgPath;
  if (picture.empty() || picture == "-") return {};
  if (options.file != "-" && os::SameFile(picture, options.file)) return "to jest plik kursow";
  if (!options.layoutPath.empty() && options.layoutPath != "-" &&
      os::SameFile(picture, options.layoutPath)) {
    return "to jest plik ukladu";
  }
  if (os::IsSpecialFile(picture)) return "to nie jest zwykly plik";
  return {};
}

// What was skipped is said, so that a line taken for a header is never a
// silent guess; on standard error, which a picture on standard output leaves free.
int DryRun(const Options& options, const Inputs& inputs) {
  Say(inputs.skipped);
  const board::display::BoardState board = rates::BoardAfter(inputs.rows);
  if (options.svgPath == "-") return WriteOutput(board::display::RenderBoardSvg(board));
  if (!options.svgPath.empty()) {
    if (const int error = board::display::SaveBoardPicture(options.svgPath, board)) {
      Say(options.svgPath + ": nie mozna zapisac obrazu tablicy: " + os::PolishErrorText(error) +
          "\n");
      return ExitBadInput;
    }
  }
  return WriteOutput(board::display::DrawBoard(board));
}

// A serial-port error leaves as ECommError, with report.sent up to date.
void Deliver(std::int32_t portNumber, const std::vector<rates::RateRow>& rows, Progress& progress,
             DeliveryReport& report) {
  const RowDone done = [&progress](std::size_t sent) { ShowSent(progress, sent); };
  if (portNumber > 0) {
    FillOverCom(portNumber, rows, done, report);
  } else {
    FillOverUsb(rows, done, report);
  }
}

int Answer(const DeliveryReport& report, const std::vector<rates::RateRow>& rows) {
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

int Fill(const Options& options, std::int32_t portNumber, const std::vector<rates::RateRow>& rows) {
  Progress progress = StartProgress(!options.quiet && os::StandardErrorIsTerminal(), rows.size());
  DeliveryReport report;
  try {
    Deliver(portNumber, rows, progress, report);
  } catch (const serial::ECommError& error) {
    EndProgress(progress, false, report.sent);
    app::ReportUncaught("ECommError", error.Message(), error.RaisedAt());
    if (report.sent > 0) Say(SentRowsText(rows, report.sent));
    return ExitPort;
  }
  EndProgress(progress, report.result == Result::Delivered, report.sent);
  return Answer(report, rows);
}

// Help, version, bad options or a picture that may not be written end the
// run before anything is read.
std::optional<int> AnsweredByOptions(const Options& options) {
  if (!options.error.empty()) {
    Say("tablica-fill: " + options.error + "\n" + Usage);
    return ExitBadInput;
  }
  if (options.help) return WriteOutput(Usage);
  if (options.version) return WriteOutput(VersionText() + "\n");
  if (const std::string refusal = PictureRefusal(options); !refusal.empty()) {
    Say(options.svgPath + ": nie mozna zapisac obrazu tablicy: " + refusal + "\n");
    return ExitBadInput;
  }
  return std::nullopt;
}

int Run(const Options& options) {
  if (const std::optional<int> answered = AnsweredByOptions(options)) return *answered;
  const std::int32_t portNumber = app::ParsePort(options.port);
  if (portNumber < 0) {
    Say("Nieprawidlowe okreslenie portu\n");
    return ExitPort;
  }
  const Inputs inputs = ReadInputs(options);
  if (inputs.interrupted || os::Interrupted()) {
    Say("Przerwano.\n");
    return ExitInterrupted;
  }
  if (!inputs.good) return ExitBadInput;
  return options.dryRun ? DryRun(options, inputs) : Fill(options, portNumber, inputs.rows);
}

// The handlers go in before anything is opened, so that no interruption
// can leave a port half written or its lock files behind.
int Run(const std::vector<std::string>& arguments) {
  os::CatchInterrupts();
  const int exitCode = Run(ParseOptions(arguments));
  os::InterruptHandled();
  return exitCode;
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
