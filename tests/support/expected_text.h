#pragma once
#include <string>

namespace testing_support {

inline const std::string kUsageText =
    "Program wywoluje sie z nastepujacymi parametrami : \r\n"
    " - Pierwszy parametr numer portu szeregowego 0 - COM1, 1 - COM2, 2 - COM3, 3 - COM4, n - COMn+1\r\n"
    " - Jezeli zamiast numer portu szeregowego wystepuje napis USB to transmisja nastapi przez port USB\r\n"
    " - Drugi parametr numer wiersza\r\n"
    "   1 - 32 : wiersze tablicy\r\n"
    "             - parametr 3 kurs skupu z kropka po groszach\r\n"
    "             - parametr 4 kurs sprzedazy z kropka po groszach\r\n"
    "               jezeli po kursie sprzedazy wystepuje kropka\r\n"
    "               to wyswietlany jest brak sprzedazy\r\n"
    "   33,35,37 : uruchomienie testu tablicy\r\n"
    "   34,36,38 : wylaczenie testu tablicy\r\n"
    " Wszystkie parametry sa ciagami znakow ASCII\r\n"
    " Aby wygasic kurs nalezy wprowadzic 0\r\n"
    "Nacisnij Enter\r\n";

inline const std::string kPortError = "Nieprawidlowe okreslenie portu\r\n";
inline const std::string kRowError = "Nieprawidlowe okreslenie numeru linii\r\n";

// The uncaught-error report as a regular expression; message is one too.
inline std::string ReportPattern(const std::string& kind, const std::string& module,
                                 const std::string& message) {
  return "Exception " + kind + " in module " + module + " at [0-9A-F]{8}\\.\r\n" + message +
         "\r\n\r\n";
}

}  // namespace testing_support
