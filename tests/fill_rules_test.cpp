// tablica-fill's reading of a rates file and a layout, as values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rates/board_preview.h"
#include "fill/options.h"
#include "fill/progress.h"
#include "rates/rates_file.h"
#include "tests/support/files.h"

namespace {

using testing_support::Bytes;

std::string Frame(const board::BoardFrame& frame) {
  return std::string(frame.begin(), frame.end());
}

std::string Problems(const rates::ProblemList& problems) {
  return rates::FormatProblems("f", problems);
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
    const auto reading = rates::ReadRates(c.file, nullptr);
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
    const auto reading = rates::ReadRates(c.file, nullptr);
    EXPECT_EQ(Problems(reading.problems), c.problems) << c.file;
  }
}

// The rows of a reading as "row|buying|selling", then its problems, then the
// lines it skipped.
std::string Read(const std::string& file) {
  const auto reading = rates::ReadRates(file, nullptr);
  std::string text;
  for (const auto& row : reading.rows) {
    text += std::to_string(row.row) + "|" + row.buying + "|" + row.selling + "\n";
  }
  text += Problems(reading.problems);
  if (!reading.skipped.empty()) text += rates::SkippedLinesText(reading.skipped) + "\n";
  return text;
}

// UTF-16 with its byte-order mark, as Excel's "Unicode text" and Calc write it.
std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : std::u16string(u"\uFEFF") + std::u16string(text)) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

struct ReadingCase {
  std::string file;
  std::string reading;
};

TEST(RatesFile, SpreadsheetFormsReadToTheirRows) {
  const std::string row5 = "5|4,1234|4,2345\n";
  const std::string headed = row5 + "pominieto linie 1 (naglowek)\n";
  const ReadingCase cases[] = {
      // Pasted from a spreadsheet, or typed with blanks: decimal commas.
      {"5\t4,1234\t4,2345\n", row5},
      {"5 4,1234 4,2345\n", row5},
      {"5\t4,1234\t\n", "5|4,1234|\n"},
      {"5\t\t4,2345\n", "5||4,2345\n"},
      {"5,4,4\n", "5|4|4\n"},
      // A spreadsheet's extra columns and empty rows.
      {"5;4,1234;4,2345;\n", row5},
      {"5;4,1234;4,2345;;;\n", row5},
      {"5\t4,1234\t4,2345\t\t\n", row5},
      {";;\n5;4,1234;4,2345\n;;\n,,\n\t\t\n", row5},
      {"5;4,1234;\n", "5|4,1234|\n"},
      // Quotes.
      {"\"5\";\"4,1234\";\"4,2345\"\n", row5},
      {"5,\"4,1234\",\"4,2345\"\n", row5},
      {"\"5\" \"4,1234\" \"4,2345\"\n", row5},
      {" \"5\" ; \"4,1234\"\t; 4,2345\n", row5},
      {"5;\"4,1\"\"2\";1\n", "f: linia 1: pole 2 (kupno): znak '\"', ktorego tablica nie pokaze\n"},
      {"5;\"4,1234;4,2345\n",
       "f: linia 1: pole 2 (kupno): znak '\"', ktorego tablica nie pokaze\n"},
      {"5;\"4,1\"2;1\n", "f: linia 1: pole 2 (kupno): znak '\"', ktorego tablica nie pokaze\n"},
      // Headers in Polish or English, any case, with or without diacritics,
      // and the titles above them.
      {"Nr;Kupno;Sprzeda\xC5\xBC\n5;4,1234;4,2345\n", headed},
      {"LP.;SKUP;SPRZEDA\xC5\xBB\n5;4,1234;4,2345\n", headed},
      {"Waluta\tKupno\tSprzedaz\n5\t4,1234\t4,2345\n", headed},
      {"Symbol,Buy,Sell\n5,\"4,1234\",\"4,2345\"\n", headed},
      {"code selling selling\n5 4,1234 4,2345\n",
       "5|4,1234|4,2345\n"
       "f: linia 1: pole 1 (wiersz): kod waluty CODE bez pliku ukladu (--layout)\n"
       "f: linia 1: pole 2 (kupno): znak 's', ktorego tablica nie pokaze\n"
       "f: linia 1: pole 3 (sprzedaz): znak 's', ktorego tablica nie pokaze\n"},
      {"Kursy walut 17.12.2026;;\nNr;Kupno;Sprzeda\xC5\xBC;;\n5;4,1234;4,2345;;\n",
       row5 + "pominieto linie 1 (tytul), 2 (naglowek)\n"},
      {"# kursy\nKursy walut;;\n\nNBP, tabela 243;;\nwiersz;kupno;sprzedaz\n5;4,1234;4,2345\n",
       row5 + "pominieto linie 2 (tytul), 4 (tytul), 5 (naglowek)\n"},
      // Encodings: Windows-1250 (Polish Excel's CSV), UTF-8 with its mark,
      // UTF-16 both ways with theirs.
      {"Nr;Kupno;Sprzeda\xBF\r\n5;4,1234;4,2345\r\n", headed},
      {"\xEF\xBB\xBFNr;Kupno;Sprzeda\xC5\xBC\r\n5;4,1234;4,2345\r\n", headed},
      {Utf16(u"Nr\tKupno\tSprzeda\u017C\r\n5\t4,1234\t4,2345\r\n", false), headed},
      {Utf16(u"Nr;Kupno;Sprzeda\u017C\n5;4,1234;4,2345\n", true), headed},
      {Utf16(u"5;4,1234;4,2345", false) + "5",
       "f: plik ma znacznik UTF-16 (BOM), ale nieparzysta liczbe bajtow (33)\n"},
      {Utf16(u"5;4,1234;4,2345\xD800", false),
       "f: plik ma znacznik UTF-16 (BOM), ale bajty 32-33 to polowa pary zastepczej bez "
       "drugiej\n"},
      {std::string("5;4,1234;4,2345\n\0\n", 18),
       "f: bajt 17 to 0x00, a plik nie zaczyna sie znacznikiem UTF-16 (BOM); zapisz go jako "
       "CSV w UTF-8\n"},
      {"Nr;Kupno;Sprzeda\xC5\xBC\n# \x81\n5;4,1234;4,2345\n",
       "f: plik nie jest ani w UTF-8 (bajt 22, 0x81), ani w Windows-1250 (bajt 22, 0x81); "
       "zapisz go jako CSV w UTF-8\n"},
      {"\xEF\xBB\xBFNr;Kupno;Sprzeda\xBF\n5;4,1234;4,2345\n",
       "f: plik ma znacznik UTF-8 (BOM), ale bajt 20 (0xBF) nie jest poprawnym UTF-8\n"},
      // Lines that no separator splits into a row and two rates.
      {"5\n", "f: linia 1: 1 pole zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ); rozdziel pola srednikiem "
              "';'\n"},
      {"5 4,1234\n", "f: linia 1: podzial odstepami daje 2 pola zamiast trzech "
                     "(WIERSZ;KUPNO;SPRZEDAZ); rozdziel pola srednikiem ';'\n"},
      {"5 4,1234 4,2345 4\n", "f: linia 1: podzial odstepami daje 4 pola zamiast trzech "
                              "(WIERSZ;KUPNO;SPRZEDAZ); rozdziel pola srednikiem ';'\n"},
      {"5;4,1234;4,2345;x\n",
       "f: linia 1: podzial srednikiem daje 4 pola zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ)\n"},
      {"1,2 3,4\n", "f: linia 1: pole 2 (kupno): odstep w srodku pola\n"},
      // Lines that two separators split into different rows and rates: ",4"
      // may be a rate without its 0.
      {"5 ,4 ,4\n", "f: linia 1: linia niejednoznaczna: przecinek daje pola '5', '4', '4', a "
                    "odstepy pola '5', ',4', ',4'; rozdziel pola srednikiem ';'\n"},
      {"5\t,4\t,4\n", "f: linia 1: linia niejednoznaczna: tabulator daje pola '5', ',4', ',4', a "
                      "przecinek pola '5', '4', '4'; rozdziel pola srednikiem ';'\n"},
      {"5 , ,\n", "f: linia 1: linia niejednoznaczna: przecinek daje pola '5', '', '', a odstepy "
                  "pola '5', ',', ','; rozdziel pola srednikiem ';'\n"},
      // A typed comma is called a comma.
      {"5;,5;1\n", "f: linia 1: pole 2 (kupno): przecinek bez cyfry przed nim; tablica by go "
                   "pominela\n"},
      {"5;4,,5;1\n", "f: linia 1: pole 2 (kupno): dwa przecinki z rzedu; tablica pokazalaby "
                     "jeden\n"},
      {"5;4,.5;1\n", "f: linia 1: pole 2 (kupno): przecinek i kropka z rzedu; tablica "
                     "pokazalaby jeden znak\n"},
      {"5;4,;1\n", "f: linia 1: pole 2 (kupno): przecinek na koncu kursu kupna; brak sprzedazy "
                   "oznacza sie kropka lub przecinkiem po kursie sprzedazy\n"},
      // A long field is cut.
      {"123456789012345678901234567890;1;2\n",
       "f: linia 1: pole 1 (wiersz): wiersz 12345678901234567890... poza zakresem 1-32\n"},
      {"+23456789012345678901234;1;2\n",
       "f: linia 1: pole 1 (wiersz): nieprawidlowy numer wiersza '+2345678901234567890'...\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.file), c.reading) << c.file;
}

TEST(RatesFile, EveryPlainFormReadsAsTheExample) {
  // Rows 1 to 4 of examples/kursy.csv in each form a person or a program writes.
  const std::string rows = "1|4,0123|4,1234\n2|4,2875|4,3990.\n3|-|\n4|0|5,0120\n";
  const std::string headed = rows + "pominieto linie 1 (naglowek)\n";
  EXPECT_EQ(Read("wiersz;kupno;sprzedaz\n1;4,0123;4,1234\n2;4,2875;4,3990.\n3;-;\n4;0;5,0120\n"),
            headed);
  EXPECT_EQ(Read("1 4,0123 4,1234\n2  4,2875   4,3990.\n3\t-\t\n4 0 5,0120\n"), rows);
  EXPECT_EQ(Read("Nr,Kupno,Sprzeda\xBF\r\n1,\"4,0123\",\"4,1234\"\r\n2,\"4,2875\",\"4,3990.\"\r\n"
                 "3,-,\r\n4,0,\"5,0120\"\r\n"),
            headed);
}

TEST(RatesFile, AThousandBadLinesPrintTwentyAndACount) {
  std::string file;
  for (int i = 0; i < 1000; ++i) file += "x;1;2\n";
  const std::string text = Problems(rates::ReadRates(file, nullptr).problems);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  EXPECT_TRUE(text.starts_with("f: linia 1: pole 1 (wiersz): kod waluty X bez pliku ukladu"));
  EXPECT_TRUE(text.ends_with("f: linia 20: pole 1 (wiersz): kod waluty X bez pliku ukladu "
                             "(--layout)\nf: ... i 980 dalszych bledow\n"))
      << text;
  rates::ProblemList few;
  for (int i = 0; i < 22; ++i) few.Add(i + 1, {"x", "x"});
  EXPECT_TRUE(
      rates::FormatProblems("f", few).ends_with("f: linia 20: x\nf: ... i 2 dalsze bledy\n"));
  few.Add(23, {"x", "x"});
  few.Add(24, {"x", "x"});
  few.Add(25, {"x", "x"});
  EXPECT_TRUE(rates::FormatProblems("f", few).ends_with("\nf: ... i 5 dalszych bledow\n"));
}

TEST(RatesFile, AMebibyteOfOneBadLineKeepsOnlyWhatItShows) {
  const std::string line = "5;4,1234;4,2345;\x1B[2K;x\n";
  std::string file;
  while (file.size() < (1u << 20)) file += line;
  const auto reading = rates::ReadRates(file, nullptr);
  EXPECT_EQ(reading.problems.count, file.size() / line.size());
  EXPECT_EQ(reading.problems.first.size(), rates::MaxShownProblems);
}

TEST(RatesFile, NoMessageShowsAByteThatIsNotPrintable) {
  const std::string escape = "\x1B[1A\x1B[2K";
  const std::string files[] = {
      escape + ";1;2\n",
      "5;" + escape + ";2\n",
      "5;1;" + escape + "\n",
      "5 ; 1 " + escape + "\n",
      escape + "\n",
      "Kursy " + escape + ";;\n5;1;2;" + escape + "\n",
      "\"5" + escape + "\";1;2\n",
      "5;4\xC5\xBC;2\n",
      escape + "USD;1;2\n",
  };
  for (const std::string& file : files) {
    const std::string text = Read(file);
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7F)) << text;
    }
  }
  const auto layout = rates::ReadLayout(escape + " 1\nUSD " + escape + "\n" + escape + "\n");
  const std::string text = Problems(layout.problems);
  EXPECT_EQ(text, "f: linia 1: kod waluty '0x1B[1A0x1B[2K' nie sklada sie z liter\n"
                  "f: linia 2: nieprawidlowy numer wiersza '0x1B[1A0x1B[2K'\n"
                  "f: linia 3: 1 pole zamiast dwoch (KOD;WIERSZ); rozdziel pola srednikiem ';'\n");
}

struct CountCase {
  std::size_t count;
  std::string text;
};

TEST(Wording, CountsTakeThePolishFormOfTheirNoun) {
  const CountCase cases[] = {{0, "0 pol"},   {1, "1 pole"},   {2, "2 pola"},     {4, "4 pola"},
                             {5, "5 pol"},   {11, "11 pol"},  {12, "12 pol"},    {14, "14 pol"},
                             {21, "21 pol"}, {22, "22 pola"}, {104, "104 pola"}, {112, "112 pol"}};
  for (const auto& c : cases) EXPECT_EQ(rates::CountOf(c.count, "pole", "pola", "pol"), c.text);
}

// Each kept problem as "linia N: " and its words in one wording, then the
// count of the rest.
std::string Said(const rates::ProblemList& problems, rates::Wording wording) {
  std::string text;
  for (const rates::Problem& problem : problems.first) {
    text += (problem.line > 0 ? rates::LineName(problem.line) + ": " : "") +
            (wording == rates::Wording::File ? problem.text : problem.page) + "\n";
  }
  if (const std::string more = rates::MoreProblemsText(problems, wording); !more.empty()) {
    text += more + "\n";
  }
  return text;
}

struct WordingCase {
  std::string layout;  // read first; its own problems are the case's when rates is ""
  std::string rates;
  std::string file;
  std::string page;
};

// The console's page says each problem of a pasted table in Polish with its
// letters, with no option names, and advises a tab-split paste as the
// spreadsheet's own; the programs' words stay ASCII.
TEST(Wording, EachProblemHasTheFilesWordsAndThePages) {
  const WordingCase cases[] = {
      {"", "1\t4,10\n",
       "linia 1: podzial tabulatorem daje 2 pola zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ); "
       "rozdziel pola srednikiem ';'\n",
       "linia 1: podział tabulatorem daje 2 pola zamiast trzech (wiersz, kupno, sprzedaż); "
       "w arkuszu każde pole musi być w osobnej kolumnie\n"},
      {"", "5,4,1234,4,2345\n",
       "linia 1: podzial przecinkiem daje 5 pol zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ); "
       "rozdziel pola srednikiem ';'\n",
       "linia 1: podział przecinkiem daje 5 pól zamiast trzech (wiersz, kupno, sprzedaż); "
       "rozdziel pola średnikiem (;) albo wklej kolumny z arkusza\n"},
      {"", "5;4,1234\n",
       "linia 1: podzial srednikiem daje 2 pola zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ)\n",
       "linia 1: podział średnikiem daje 2 pola zamiast trzech (wiersz, kupno, sprzedaż)\n"},
      {"", "5\n",
       "linia 1: 1 pole zamiast trzech (WIERSZ;KUPNO;SPRZEDAZ); rozdziel pola srednikiem ';'\n",
       "linia 1: 1 pole zamiast trzech (wiersz, kupno, sprzedaż); rozdziel pola średnikiem (;) "
       "albo wklej kolumny z arkusza\n"},
      {"", "5\t,4\t,4\n",
       "linia 1: linia niejednoznaczna: tabulator daje pola '5', ',4', ',4', a przecinek pola "
       "'5', '4', '4'; rozdziel pola srednikiem ';'\n",
       "linia 1: linia niejednoznaczna: tabulator daje pola '5', ',4', ',4', a przecinek pola "
       "'5', '4', '4'; w arkuszu każde pole musi być w osobnej kolumnie\n"},
      {"", "5 ,4 ,4\n",
       "linia 1: linia niejednoznaczna: przecinek daje pola '5', '4', '4', a odstepy pola '5', "
       "',4', ',4'; rozdziel pola srednikiem ';'\n",
       "linia 1: linia niejednoznaczna: przecinek daje pola '5', '4', '4', a odstępy pola '5', "
       "',4', ',4'; rozdziel pola średnikiem (;) albo wklej kolumny z arkusza\n"},
      {"", "USD;1;2\n", "linia 1: pole 1 (wiersz): kod waluty USD bez pliku ukladu (--layout)\n",
       "linia 1: pole 1 (wiersz): kod waluty USD, a nie podano układu: wpisz go w polu „Układ” "
       "(kod;wiersz) albo podaj numer wiersza\n"},
      {"USD;1\n", "EUR;1;2\n", "linia 1: pole 1 (wiersz): kodu waluty EUR nie ma w ukladzie\n",
       "linia 1: pole 1 (wiersz): kodu waluty EUR nie ma w układzie\n"},
      {"", "3;1;4.5..\n",
       "linia 1: pole 3 (sprzedaz): dwie kropki z rzedu; tablica pokazalaby jedna\n",
       "linia 1: pole 3 (sprzedaż): dwie kropki z rzędu; tablica pokazałaby jedną\n"},
      {"", "3;4.5.;2\n",
       "linia 1: pole 2 (kupno): kropka na koncu kursu kupna; brak sprzedazy oznacza sie kropka "
       "lub przecinkiem po kursie sprzedazy\n",
       "linia 1: pole 2 (kupno): kropka na końcu kursu kupna; brak sprzedaży oznacza się kropką "
       "lub przecinkiem po kursie sprzedaży\n"},
      {"", "1;4 1;5\n", "linia 1: pole 2 (kupno): odstep w srodku pola\n",
       "linia 1: pole 2 (kupno): odstęp w środku pola\n"},
      {"", "3;1;2\n3;4;5\n", "linia 2: pole 1 (wiersz): wiersz 3 juz jest w linii 1\n",
       "linia 2: pole 1 (wiersz): wiersz 3 już jest w linii 1\n"},
      {"", "#\n", "plik nie zawiera zadnego wiersza z kursami\n",
       "tabela nie zawiera żadnego wiersza z kursami\n"},
      {"", "\xFF\xFE\x31", "plik ma znacznik UTF-16 (BOM), ale nieparzysta liczbe bajtow (3)\n",
       "plik ma znacznik UTF-16 (BOM), ale nieparzystą liczbę bajtów (3)\n"},
      {"USD 1\nEUR 1\nPL1 4\nJPY 2 3\nGBP\t1\t2\n", "",
       "linia 2: wiersz 1 ma juz kod USD z linii 1\n"
       "linia 3: kod waluty 'PL1' nie sklada sie z liter\n"
       "linia 4: podzial odstepami daje 3 pola zamiast dwoch (KOD;WIERSZ); rozdziel pola "
       "srednikiem ';'\n"
       "linia 5: podzial tabulatorem daje 3 pola zamiast dwoch (KOD;WIERSZ); rozdziel pola "
       "srednikiem ';'\n",
       "linia 2: wiersz 1 ma już kod USD z linii 1\n"
       "linia 3: kod waluty 'PL1' nie składa się z liter\n"
       "linia 4: podział odstępami daje 3 pola zamiast dwóch (kod, wiersz); rozdziel pola "
       "średnikiem (;) albo wklej kolumny z arkusza\n"
       "linia 5: podział tabulatorem daje 3 pola zamiast dwóch (kod, wiersz); w arkuszu każde "
       "pole musi być w osobnej kolumnie\n"},
  };
  for (const auto& c : cases) {
    const auto layout = rates::ReadLayout(c.layout);
    const auto& problems =
        c.rates.empty()
            ? layout.problems
            : rates::ReadRates(c.rates, c.layout.empty() ? nullptr : &layout.codes).problems;
    EXPECT_EQ(Said(problems, rates::Wording::File), c.file) << c.rates << c.layout;
    EXPECT_EQ(Said(problems, rates::Wording::Page), c.page) << c.rates << c.layout;
  }
  EXPECT_EQ(rates::SkippedLinesText(
                rates::ReadRates("Kursy\nNr;Kupno;Sprzedaz\n1;1;1\n", nullptr).skipped,
                rates::Wording::Page),
            "pominięto linie 1 (tytuł), 2 (nagłówek)");
}

struct MoreCase {
  std::size_t count;
  std::string file;
  std::string page;
};

TEST(Wording, TheProblemsNotKeptAreCountedInEachWording) {
  const MoreCase cases[] = {
      {21, "... i 1 dalszy blad", "… i 1 dalszy błąd"},
      {22, "... i 2 dalsze bledy", "… i 2 dalsze błędy"},
      {24, "... i 4 dalsze bledy", "… i 4 dalsze błędy"},
      {25, "... i 5 dalszych bledow", "… i 5 dalszych błędów"},
      {32, "... i 12 dalszych bledow", "… i 12 dalszych błędów"},
      {42, "... i 22 dalsze bledy", "… i 22 dalsze błędy"},
  };
  for (const auto& c : cases) {
    rates::ProblemList problems;
    for (std::size_t i = 0; i < c.count; ++i) problems.Add(1, {"x", "x"});
    EXPECT_EQ(rates::MoreProblemsText(problems), c.file) << c.count;
    EXPECT_EQ(rates::MoreProblemsText(problems, rates::Wording::Page), c.page) << c.count;
  }
}

TEST(Layout, CodesNameRowsInAnyLetterCase) {
  const auto layout = rates::ReadLayout("# kody\nUSD 1\r\neur 2  # euro\n\tCHF\t32\n");
  EXPECT_EQ(Problems(layout.problems), "");
  EXPECT_EQ(layout.codes, (rates::Layout{{"USD", 1}, {"EUR", 2}, {"CHF", 32}}));
  const auto reading =
      rates::ReadRates("kod;kupno;sprzedaz\nusd;1;2\nEur 3 4\n7;5;6\nGBP;1;1\n", &layout.codes);
  EXPECT_EQ(Problems(reading.problems),
            "f: linia 5: pole 1 (wiersz): kodu waluty GBP nie ma w ukladzie\n");
  ASSERT_EQ(reading.rows.size(), 3u);
  EXPECT_EQ(reading.rows[0].row, 1);
  EXPECT_EQ(reading.rows[1].row, 2);
  EXPECT_EQ(reading.rows[2].row, 7);
  EXPECT_EQ(Problems(rates::ReadRates("USD;1;2\n1;3;4\n", &layout.codes).problems),
            "f: linia 2: pole 1 (wiersz): wiersz 1 juz jest w linii 1\n");
}

TEST(Layout, TakesTheRatesFilesSeparatorsQuotesHeaderAndEncodings) {
  const rates::Layout codes{{"USD", 1}, {"EUR", 2}, {"CHF", 32}, {"GBP", 4}};
  const std::string forms[] = {
      "kod;wiersz\nUSD;1\neur,2\nCHF\t32\n\"GBP\";\"4\"\n",
      "Uk\xC5\x82"
      "ad tablicy;;\nWaluta;Nr;\nUSD;1;\nEUR;2;\n;;\nCHF;32;\nGBP;4;\n",
      Utf16(u"Symbol\tWiersz\r\nUSD\t1\r\nEUR\t2\r\nCHF\t32\r\nGBP\t4\r\n", false),
      "Uk\xB3"
      "ad;\ncode;row\nUSD 1\nEUR 2\nCHF 32\nGBP 4\n",
  };
  for (const std::string& form : forms) {
    const auto layout = rates::ReadLayout(form);
    EXPECT_EQ(Problems(layout.problems), "") << form;
    EXPECT_EQ(layout.codes, codes) << form;
    EXPECT_FALSE(layout.skipped.empty()) << form;
  }
  EXPECT_EQ(rates::SkippedLinesText(rates::ReadLayout(forms[1]).skipped),
            "pominieto linie 1 (tytul), 2 (naglowek)");
  EXPECT_EQ(Problems(rates::ReadLayout("USD;1\n\x98").problems),
            "f: plik nie jest ani w UTF-8 (bajt 7, 0x98), ani w Windows-1250 (bajt 7, 0x98); "
            "zapisz go jako CSV w UTF-8\n");
}

TEST(Layout, RepeatsAndBadLinesAreNamed) {
  const auto layout =
      rates::ReadLayout("USD 1\nEUR 1\nusd 3\nUSD\nPL1 4\nCHF 33\nGBP x\nJPY 2 3\n");
  EXPECT_EQ(Problems(layout.problems),
            "f: linia 2: wiersz 1 ma juz kod USD z linii 1\n"
            "f: linia 3: kod USD juz jest w linii 1\n"
            "f: linia 4: 1 pole zamiast dwoch (KOD;WIERSZ); rozdziel pola srednikiem ';'\n"
            "f: linia 5: kod waluty 'PL1' nie sklada sie z liter\n"
            "f: linia 6: wiersz 33 to polecenie testu tablicy, nie wiersz kursow (wiersze 1-32)\n"
            "f: linia 7: nieprawidlowy numer wiersza 'x'\n"
            "f: linia 8: podzial odstepami daje 3 pola zamiast dwoch (KOD;WIERSZ); rozdziel pola "
            "srednikiem ';'\n");
  EXPECT_EQ(layout.codes, (rates::Layout{{"USD", 1}}));
}

TEST(DryRun, TheBoardIsTheEmulatedBoardsAfterTheFramesInOrder) {
  const auto reading = rates::ReadRates("2;4,1234;4,2345.\n32;0;-\n", nullptr);
  const board::display::BoardState board = rates::BoardAfter(reading.rows);
  board::display::BoardState expected;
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
      {{"-nq", "2", "r"}, "2", "r", "", "", true, true},
      {{"-qn", "-1", "r"}, "-1", "r", "", "", true, true},
      {{"-nx", "2", "r"}, "", "", "", "nieznana opcja -nx"},
      {{"--layout", "-", "2", "r"}, "2", "r", "-"},
      {{"--layout", "-", "2", "-"},
       "",
       "",
       "",
       "'-' (standardowe wejscie) moze zastapic tylko jeden z PLIK i --layout"},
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

TEST(Progress, TheLineStaysShortOfTheTerminalsLastColumn) {
  const std::string whole = "Wiersz 8 z 32 [#####...............] zostalo ok. 22 s";
  EXPECT_EQ(fill::ProgressLine(8, 32, 21400, 0), whole);
  EXPECT_EQ(fill::ProgressLine(8, 32, 21400, whole.size() + 1), whole);
  // The bar narrows first, then goes; then the words are cut.
  EXPECT_EQ(fill::ProgressLine(8, 32, 21400, 40), "Wiersz 8 z 32 [#.....] zostalo ok. 22 s");
  EXPECT_EQ(fill::ProgressLine(8, 32, 21400, 34), "Wiersz 8 z 32 zostalo ok. 22 s");
  for (const std::size_t columns : {std::size_t{1}, std::size_t{12}, whole.size()}) {
    EXPECT_EQ(fill::ProgressLine(8, 32, 21400, columns).size(), columns - 1) << columns;
  }
  EXPECT_EQ(fill::FitToColumns(fill::SummaryLine(32, 28560), 10), "Wyslano w");
}

}  // namespace
