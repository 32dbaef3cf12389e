// tablica: sets one row of an exchange-rate board, or starts or stops its test.
#include <cstdlib>
#include <exception>
#include <new>

#include "app/arguments.h"
#include "app/report.h"
#include "board/commands.h"
#include "link/usb/ftdi.h"
#include "os/command_line.h"
#include "os/console.h"

namespace app {
namespace {

// The usage text line by line, as the user sees it.
// clang-format off
constexpr const char* Usage[] = {
    "Program wywoluje sie z nastepujacymi parametrami : ",
    " - Pierwszy parametr numer portu szeregowego 0 - COM1, 1 - COM2, 2 - COM3, 3 - COM4, n - COMn+1",
    " - Jezeli zamiast numer portu szeregowego wystepuje napis USB to transmisja nastapi przez port USB",
    " - Drugi parametr numer wiersza",
    "   1 - 32 : wiersze tablicy",
    "             - parametr 3 kurs skupu z kropka po groszach",
    "             - parametr 4 kurs sprzedazy z kropka po groszach",
    "               jezeli po kursie sprzedazy wystepuje kropka",
    "               to wyswietlany jest brak sprzedazy",
    "   33,35,37 : uruchomienie testu tablicy",
    "   34,36,38 : wylaczenie testu tablicy",
    " Wszystkie parametry sa ciagami znakow ASCII",
    " Aby wygasic kurs nalezy wprowadzic 0",
    "Nacisnij Enter",
};
// clang-format on

[[noreturn]] [[gnu::noinline]] void ShowUsage() {
  for (const char* line : Usage) WriteLine(line);
  if (const int error = os::SkipStandardInputLine()) {
    FailConsole(error, __builtin_extract_return_addr(__builtin_return_address(0)));
  }
  std::exit(0);
}

int Run() {
  if (ParamCount() < 2) ShowUsage();

  const std::int32_t portNumber = ParsePort(ParamStr(1));
  if (portNumber < 0) {
    WriteLine("Nieprawidlowe okreslenie portu");
    return 1;
  }
  const std::int32_t rowNumber = ParseRow();
  if (rowNumber < 0) {
    WriteLine("Nieprawidlowe okreslenie numeru linii");
    return 2;
  }

  // Bound for the whole run, also when the frame goes to a COM port. A
  // serial-port error has closed its port on the way out of the command.
  ftdi::LoadDriver();
  try {
    if (rowNumber <= board::LastRateRow) {
      board::SendRates(portNumber, rowNumber, ParamStr(3), ParamStr(4));
    } else {
      board::SendTestCommand(portNumber, rowNumber);
    }
  } catch (...) {
    ftdi::UnloadDriver();
    throw;
  }
  ftdi::UnloadDriver();
  return 0;
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  os::PrepareConsole();
  try {
    app::SetArguments(os::ProcessArguments(argc, argv));
    return app::Run();
  } catch (const serial::ECommError& error) {
    app::ReportUncaught("ECommError", error.Message(), error.RaisedAt());
  } catch (const std::bad_alloc&) {
    app::ReportUncaught("EOutOfMemory", "Out of memory", nullptr);
  } catch (const std::exception& error) {
    app::ReportUncaught("Exception", error.what(), nullptr);
  } catch (...) {
    app::ReportUncaught("Exception", "Unknown error", nullptr);
  }
  return 1;
}
