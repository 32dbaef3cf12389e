#pragma once
#include <string>

namespace testing_support {

inline const std::string UsageText =
    "Program wywoluje sie z nastepujacymi parametrami : \r\n"
    " - Pierwszy parametr numer portu szeregowego 0 - COM1, 1 - COM2, 2 - COM3, 3 - COM4, n - "
    "COMn+1\r\n"
    " - Jezeli zamiast numer portu szeregowego wystepuje napis USB to transmisja nastapi przez "
    "port USB\r\n"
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

inline const std::string PortError = "Nieprawidlowe okreslenie portu\r\n";
inline const std::string RowError = "Nieprawidlowe okreslenie numeru linii\r\n";

// What the emulated driver logs for "USB 5 4.1234 4.2345" with its one board.
// The board opened by its serial number and closed again, nothing else.
inline const std::string UsbOpenAndCloseLog = "loaded\n"
                                              "FT_CreateDeviceInfoList -> 0 count=1\n"
                                              "FT_GetDeviceInfoList count=1 -> 0 count=1\n"
                                              "FT_OpenEx arg=\"QV000001\" flags=1 -> 0 handle=H1\n"
                                              "FT_Close handle=H1 -> 0\n"
                                              "released\n";

inline const std::string UsbDeliveryOfRow5Log =
    "loaded\n"
    "FT_CreateDeviceInfoList -> 0 count=1\n"
    "FT_GetDeviceInfoList count=1 -> 0 count=1\n"
    "FT_OpenEx arg=\"QV000001\" flags=1 -> 0 handle=H1\n"
    "FT_SetBaudRate handle=H1 baud=1200 -> 0\n"
    "FT_SetDataCharacteristics handle=H1 bits=8 stop=0 parity=0 -> 0\n"
    "FT_SetFlowControl handle=H1 flow=0 xon=17 xoff=19 -> 0\n"
    "FT_Write handle=H1 count=11 bytes=04 14 01 02 03 04 14 02 03 04 05 -> 0 written=11\n"
    "FT_Close handle=H1 -> 0\n"
    "released\n";

// The uncaught-error report as a regular expression; message is one too.
inline std::string ReportPattern(const std::string& kind, const std::string& module,
                                 const std::string& message) {
  return "Exception " + kind + " in module " + module + " at [0-9A-F]{8}\\.\r\n" + message +
         "\r\n\r\n";
}

}  // namespace testing_support
