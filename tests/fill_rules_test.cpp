// tablica-fill's reading of a rates file and a layout, as values.
#include <gtest/gtest.h>

#include "fill/board_preview.h"
#include "fill/options.h"
#include "fill/progress.h"
#include "fill/rates_file.h"
#include "tests/support/files.h"

namespace {

using testing_support::Bytes;

std::string Frame(const board::BoardFrame& frame) {
  return std::string(frame.begin(), frame.end());
}

std::string Problems(const fill::ProblemList& problems) {
  return fill::FormatProblems("f", problems);
}

struct GoodCase {
  std::string file;
  std::vector<std::string> frames;
};

TEST(RatesFile, EachFieldFormGivesTheCommandsFrame) {
  const std::string row5 = Bytes({4, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5});
  const GoodCase cases[] = {
      {"5;4,1234;4,2345\n", {row5}},
      {"5 4.1234 4.2345\n", {row5}},
      {"5\t4.1234 \t 4.2345", {row5}},
      {"5,4.1234,4.2345\r\n", {row5}},
      {" 5 ; 4,1234 ;4,2345 \n", {row5}},
      {"5, 4.1234, 4.2345\n", {row5}},
      {"\xEF\xBB\xBFwiersz;kupno;sprzedaz\r\n5;4,1234;4,2345\r\n", {row5}},
      {"Row,Buying,Selling\n5,4.1234,4.2345\n", {row5}},
      {"# rates of the day\n\n   \n5;4,1234;4,2345\n#32;1;1\n", {row5}},
      {"32;3,9876;4,0123.\n1;0;\n2;-;5.\n",
       {Bytes({31, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19}),
        Bytes({0, 15, 15, 15, 15, 0, 15, 15, 15, 15, 15}),
        Bytes({1, 15, 15, 15, 15, 14, 15, 15, 15, 15, 21})}},
      {"07;-.5;1-2\n", {Bytes({6, 15, 15, 15, 30, 5, 15, 15, 1, 14, 2})}},
  };
  for (const auto& c : cases) {
    const auto reading = fill::ReadRates(c.file, nullptr);
    EXPECT_EQ(Problems(reading.problems), "") << c.file;
    std::vector<std::string> frames;
    for (const auto& row : reading.rows) frames.push_back(Frame(row.frame));
    EXPECT_EQ(frames, c.frames) << c.file;
  }
}

struct BadCase {
  std::string file;
  std::string problems;
};

TEST(RatesFile, EveryBadLineIsNamedWithWhatIsWrong) {
  const BadCase cases[] = {
      {"1;14.1234;4\n", "f: linia 1: pole 2 (kupno): kurs zajmuje 6 pozycji, a tablica ma ich 5\n"},
      {"1 4.O123 5\n", "f: linia 1: pole 2 (kupno): znak 'O', ktorego tablica nie pokaze\n"},
      {"1;4 1;5\n", "f: linia 1: pole 2 (kupno): odstep w srodku pola\n"},
      {"5,4,1234,4,2345\n", "f: linia 1: podzial przecinkiem daje 5 pol zamiast trzech "
                            "(WIERSZ;KUPNO;SPRZEDAZ); rozdziel pola srednikiem ';'\n"},
      {"5;4,1234\n",
       "f: linia 1: podzial srednikiem daje 2 pola zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ)\n"},
      {"0;1;2\n", "f: linia 1: pole 1 (wiersz): wiersz 0 poza zakresem 1-32\n"},
      {"33;1;2\n", "f: linia 1: pole 1 (wiersz): wiersz 33 to polecenie testu tablicy, nie "
                   "wiersz kursow (wiersze 1-32)\n"},
      {"99999999999;1;2\n", "f: linia 1: pole 1 (wiersz): wiersz 99999999999 poza zakresem 1-32\n"},
      {"+5;1;2\n", "f: linia 1: pole 1 (wiersz): nieprawidlowy numer wiersza '+5'\n"},
      {";1;2\n", "f: linia 1: pole 1 (wiersz): brak numeru wiersza\n"},
      {"USD;1;2\n", "f: linia 1: pole 1 (wiersz): kod waluty USD bez pliku ukladu (--layout)\n"},
      {"3;1;2\n\n3;4;5\n", "f: linia 3: pole 1 (wiersz): wiersz 3 juz jest w linii 1\n"},
      {"3;.5;2\n", "f: linia 1: pole 2 (kupno): kropka bez cyfry przed nia; tablica by ja "
                   "pominela\n"},
      {"3;1..2;2\n", "f: linia 1: pole 2 (kupno): dwie kropki z rzedu; tablica pokazalaby jedna\n"},
      {"3;1,2,3;2\n", "f: linia 1: pole 2 (kupno): wiecej niz jeden znak dziesietny (kropka lub "
                      "przecinek)\n"},
      {"3;4.5.;2\n", "f: linia 1: pole 2 (kupno): kropka na koncu kursu kupna; brak sprzedazy "
                     "oznacza sie kropka lub przecinkiem po kursie sprzedazy\n"},
      {"3;1;4.5..\n", "f: linia 1: pole 3 (sprzedaz): dwie kropki z rzedu; tablica pokazalaby "
                      "jedna\n"},
      {"3;1;.\n", "f: linia 1: pole 3 (sprzedaz): kropka bez cyfry przed nia; tablica by ja "
                  "pominela\n"},
      {"3;1;4\x01\n", "f: linia 1: pole 3 (sprzedaz): znak 0x01, ktorego tablica nie pokaze\n"},
      {"3;1;123456\n",
       "f: linia 1: pole 3 (sprzedaz): kurs zajmuje 6 pozycji, a tablica ma ich 5\n"},
      {"5;4,1234;4,2345\nwiersz;kupno;sprzedaz\n",
       "f: linia 2: pole 1 (wiersz): kod waluty WIERSZ bez pliku ukladu (--layout)\n"
       "f: linia 2: pole 2 (kupno): znak 'k', ktorego tablica nie pokaze\n"
       "f: linia 2: pole 3 (sprzedaz): znak 's', ktorego tablica nie pokaze\n"},
      {"", "f: plik nie zawiera zadnego wiersza z kursami\n"},
      {"\xEF\xBB\xBF# nothing\r\nrow;buying;selling\r\n",
       "f: plik nie zawiera zadnego wiersza z kursami\n"},
      {"1;1;2\n2;x;2\n40;1;2\n1;3;4\n",
       "f: linia 2: pole 2 (kupno): znak 'x', ktorego tablica nie pokaze\n"
       "f: linia 3: pole 1 (wiersz): wiersz 40 poza zakresem 1-32\n"
       "f: linia 4: pole 1 (wiersz): wiersz 1 juz jest w linii 1\n"},
  };
  for (const auto& c : cases) {
    const auto reading = fill::ReadRates(c.file, nullptr);
    EXPECT_EQ(Problems(reading.problems), c.problems) << c.file;
  }
}

TEST(Layout, CodesNameRowsInAnyLetterCase) {
  const auto layout = fill::ReadLayout("# kody\nUSD 1\r\neur 2  # euro\n\tCHF\t32\n");
  EXPECT_EQ(Problems(layout.problems), "");
  EXPECT_EQ(layout.codes, (fill::Layout{{"USD", 1}, {"EUR", 2}, {"CHF", 32}}));
  const auto reading =
      fill::ReadRates("kod;kupno;sprzedaz\nusd;1;2\nEur 3 4\n7;5;6\nGBP;1;1\n", &layout.codes);
  EXPECT_EQ(Problems(reading.problems),
            "f: linia 5: pole 1 (wiersz): kodu waluty GBP nie ma w ukladzie\n");
  ASSERT_EQ(reading.rows.size(), 3u);
  EXPECT_EQ(reading.rows[0].row, 1);
  EXPECT_EQ(reading.rows[1].row, 2);
  EXPECT_EQ(reading.rows[2].row, 7);
  EXPECT_EQ(Problems(fill::ReadRates("USD;1;2\n1;3;4\n", &layout.codes).problems),
            "f: linia 2: pole 1 (wiersz): wiersz 1 juz jest w linii 1\n");
}

TEST(Layout, RepeatsAndBadLinesAreNamed) {
  const auto layout = fill::ReadLayout("USD 1\nEUR 1\nusd 3\nUSD\nPL1 4\nCHF 33\nGBP x\nJPY 2 3\n");
  EXPECT_EQ(Problems(layout.problems),
            "f: linia 2: wiersz 1 ma juz kod USD z linii 1\n"
            "f: linia 3: kod USD juz jest w linii 1\n"
            "f: linia 4: 1 pole zamiast dwoch (KOD;WIERSZ); rozdziel pola srednikiem ';'\n"
            "f: linia 5: kod waluty 'PL1' nie sklada sie z liter\n"
            "f: linia 6: wiersz 33 to polecenie testu tablicy, nie wiersz kursow (wiersze 1-32)\n"
            "f: linia 7: nieprawidlowy numer wiersza 'x'\n"
            "f: linia 8: podzial odstepami daje 3 pola zamiast dwoch (KOD;WIERSZ); rozdziel pola "
            "srednikiem ';'\n");
  EXPECT_EQ(layout.codes, (fill::Layout{{"USD", 1}}));
}

TEST(DryRun, TheBoardIsTheEmulatedBoardsAfterTheFramesInOrder) {
  const auto reading = fill::ReadRates("2;4,1234;4,2345.\n32;0;-\n", nullptr);
  const emulator::BoardState board = fill::BoardAfter(reading.rows);
  emulator::BoardState expected;
  expected.cells[1] = {20, 1, 2, 3, 4, 20, 2, 3, 4, 21};
  expected.cells[31] = {15, 15, 15, 15, 0, 15, 15, 15, 15, 14};
  EXPECT_EQ(board.cells, expected.cells);
  EXPECT_FALSE(board.testRunning);
}

struct OptionsCase {
  std::vector<std::string> arguments;
  std::string port, file, layout, error;
  bool dryRun = false, quiet = false;
  std::string svg;
};

TEST(Options, PortFileAndFlags) {
  const OptionsCase cases[] = {
      {{"USB", "r.csv"}, "USB", "r.csv"},
      {{"-n", "-q", "-1", "-"}, "-1", "-", "", "", true, true},
      {{"--dry-run", "--layout", "l.txt", "2", "r"}, "2", "r", "l.txt", "", true},
      {{"--layout=l", "--quiet", "2", "r"}, "2", "r", "l", "", false, true},
      {{"--", "-q", "r"}, "-q", "r"},
      {{"-x", "2", "r"}, "", "", "", "nieznana opcja -x"},
      {{"2", "r", "--layout"}, "", "", "", "opcja --layout wymaga nazwy pliku"},
      {{"--layout=", "2", "r"}, "", "", "", "opcja --layout wymaga nazwy pliku"},
      {{"2"}, "", "", "", "oczekiwano dwoch argumentow, PORT i PLIK, a jest ich 1"},
      {{"2", "r", "s"}, "", "", "", "oczekiwano dwoch argumentow, PORT i PLIK, a jest ich 3"},
      {{"-n", "--svg", "b.svg", "2", "r"}, "2", "r", "", "", true, false, "b.svg"},
      {{"--svg=-", "-n", "2", "r"}, "2", "r", "", "", true, false, "-"},
      {{"--svg", "b.svg", "2", "r"}, "", "", "", "opcja --svg dziala tylko z --dry-run"},
      {{"-n", "2", "r", "--svg"}, "", "", "", "opcja --svg wymaga nazwy pliku"},
      {{"-n", "--svg=", "2", "r"}, "", "", "", "opcja --svg wymaga nazwy pliku"},
  };
  for (const auto& c : cases) {
    const fill::Options options = fill::ParseOptions(c.arguments);
    EXPECT_EQ(options.error, c.error) << c.arguments[0];
    if (!c.error.empty()) continue;
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.file, c.file);
    EXPECT_EQ(options.layoutPath, c.layout);
    EXPECT_EQ(options.dryRun, c.dryRun);
    EXPECT_EQ(options.quiet, c.quiet);
    EXPECT_EQ(options.svgPath, c.svg);
  }
}

TEST(Progress, TheLineShowsTheRowTheBarAndTheTimeLeft) {
  EXPECT_EQ(fill::ProgressLine(8, 32, 21400),
            "Wiersz 8 z 32 [#####...............] zostalo ok. 22 s");
  EXPECT_EQ(fill::ProgressLine(32, 32, 0), "Wiersz 32 z 32 [####################] zostalo ok. 0 s");
  EXPECT_EQ(fill::MillisecondsLeft(8, 32, 7136), 21408);
  EXPECT_EQ(fill::SummaryLine(32, 28560), "Wyslano wierszy: 32 w 28,6 s");
}

}  // namespace
