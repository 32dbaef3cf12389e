// tablica-fill.exe of both Windows builds under Wine: a fill over the
// prefix's COM5, a pseudo-terminal, and over USB beside the emulated driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/built_paths.h"
#include "tests/support/files.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wine_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Bytes;
using testing_support::Outcome;
using testing_support::PseudoTerminal;
using testing_support::ReadFile;
using testing_support::WindowsPath;

const std::string Fill = "tablica-fill.exe";

using FillUnderWine = testing_support::WineCase;

// Rows 2, 1 and 32, in that order, as a Polish spreadsheet writes them.
const std::string Rates = "\xEF\xBB\xBFwiersz;kupno;sprzedaz\r\n"
                          "2;4,1234;4,2345\r\n"
                          "1;3,9876;4,0123.\r\n"
                          "32;0;-\r\n";
const std::string Frames = Bytes({1, 20, 1, 2, 3, 4, 20, 2, 3, 4, 5}) +
                           Bytes({0, 19, 9, 8, 7, 6, 20, 0, 1, 2, 19}) +
                           Bytes({31, 15, 15, 15, 15, 0, 15, 15, 15, 15, 14});

TEST_P(FillUnderWine, AComFillPutsEveryFrameOnTheLineInFileOrder) {
  PseudoTerminal pty;
  const fs::path link = fs::path(built::WinePorts) / "com5";
  fs::remove(link);
  fs::create_symlink(pty.SlavePath(), link);
  const fs::path file = Folder() / "kursy.csv";
  std::ofstream(file, std::ios::binary) << Rates;
  const Outcome run = Run(Built(Fill), {"4", WindowsPath(file)});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_GT(run.took, 3 * 800ms);
  EXPECT_EQ(pty.ReadArrived(), Frames);
  const termios line = pty.State();
  EXPECT_EQ(cfgetospeed(&line), speed_t{B1200});
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
}

TEST_P(FillUnderWine, AUsbFillFromStandardInputLeavesTheEmulatedBoardAsTheFileSays) {
  const fs::path state = Folder() / "board.state";
  const Outcome run = Run(Install(Fill, EmulatedDriver(testing_support::Bitness::Same)),
                          {"-q", "usb", "-"}, {"QVD2XX_STATE=" + WindowsPath(state)}, Rates);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  std::string board = ReadFile(state);
  std::erase(board, '\r');  // written in text mode
  EXPECT_EQ(board.substr(0, 54), "test off\n19 9 8 7 6 20 0 1 2 19\n20 1 2 3 4 20 2 3 4 5\n");
  EXPECT_NE(board.find("\n15 15 15 15 0 15 15 15 15 14\n"), std::string::npos) << board;
}

TEST_P(FillUnderWine, WithoutADriverNothingIsSentAndTheFillSaysSo) {
  const Outcome run = Run(Install(Fill), {"USB", "-"}, {}, Rates);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("USB: nie znaleziono tablicy: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("QVD2XX.DLL"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Niewyslane wiersze: 2, 1, 32"), std::string::npos) << run.err;
}

TEST_P(FillUnderWine, ABadFileIsRefusedBeforeAnythingOpens) {
  const Outcome run = Run(Built(Fill), {"4", "-"}, {}, "1;4.O123;1\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "(standardowe wejscie): linia 1: pole 2 (kupno): znak 'O', ktorego tablica "
                     "nie pokaze\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, FillUnderWine, testing::ValuesIn(testing_support::WindowsBuilds),
                         testing_support::BuildName);

}  // namespace
