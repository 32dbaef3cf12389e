#include <gtest/gtest.h>

#include "os/command_line.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string line;
  Words words;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FindsTheWords) {
  EXPECT_EQ(os::SplitCommandLine(GetParam().line), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(SplitCase{"tablica 2 5 4.1234 4.2345",
                              {"tablica", "2", "5", "4.1234", "4.2345"}},
                    SplitCase{"", {}}, SplitCase{"  \t ", {}},
                    // Every byte from 1 to 32 separates; 127 and above are ordinary.
                    SplitCase{"a\x01"
                              "b\x1f"
                              "c\x7f"
                              "d \xb3\xea",
                              {"a", "b",
                               "c\x7f"
                               "d",
                               "\xb3\xea"}},
                    SplitCase{"p \"USB \" 3", {"p", "USB ", "3"}},
                    SplitCase{"p \" 4\" 3", {"p", " 4", "3"}},
                    // Quoted and unquoted stretches that touch are one word.
                    SplitCase{"p a\"b c\"d", {"p", "ab cd"}}, SplitCase{"p a\"\"b", {"p", "ab"}},
                    // A quote left open runs to the end of the line.
                    SplitCase{"p \"x y", {"p", "x y"}},
                    // A pair of quotes starting a word is skipped with the blanks after it.
                    SplitCase{"p \"\" 5", {"p", "5"}}, SplitCase{"p \"\"  \"\" 5", {"p", "5"}},
                    SplitCase{"p \"\"\"\"", {"p"}}, SplitCase{"p \"\"5", {"p", "5"}},
                    SplitCase{"p \"\"\"a b\"", {"p", "a b"}},
                    // A lone quote at the end gives no empty word.
                    SplitCase{"p \"", {"p"}},
                    // No escapes: a backslash is a character like any other.
                    SplitCase{"p a\\\"b c\"", {"p", "a\\b c"}},
                    SplitCase{"\"C:\\Program Files\\tablica.exe\" 0 5",
                              {"C:\\Program Files\\tablica.exe", "0", "5"}},
                    // A NUL ends the line.
                    SplitCase{std::string("p 1\0 2", 6), {"p", "1"}}));

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

TEST(SplitCommandLine, NeverSplitsADoubleByteCharacter) {
  // 0x81 0x20 is one character whose second byte is a blank.
  EXPECT_EQ(os::SplitCommandLine("p a\x81 b c", ShiftJisLead), (Words{"p", "a\x81 b", "c"}));
  // A second byte that is a quote neither opens nor closes a stretch.
  EXPECT_EQ(os::SplitCommandLine("p \"\x81\" x\" y", ShiftJisLead), (Words{"p", "\x81\" x", "y"}));
  // Without the lead-byte rule the same bytes split.
  EXPECT_EQ(os::SplitCommandLine("p a\x81 b", nullptr), (Words{"p", "a\x81", "b"}));
}

TEST(ProcessArguments, DropsTheProgramNameAndEmptyArguments) {
  char program[] = "tablica", empty[] = "", port[] = "2", row[] = "5";
  char* argv[] = {program, empty, port, empty, row, nullptr};
  EXPECT_EQ(os::ProcessArguments(5, argv), (Words{"2", "5"}));
}

}  // namespace
