#include <gtest/gtest.h>

#include "app/arguments.h"

namespace {

struct IntegerCase {
  std::string text;
  std::optional<std::int32_t> value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, FollowsTheIntegerRule) {
  EXPECT_EQ(app::ParseInteger(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

constexpr std::nullopt_t fails = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Rule, ParseIntegerTest,
    testing::Values(
        IntegerCase{"0", 0}, IntegerCase{"5", 5}, IntegerCase{"033", 33}, IntegerCase{"+2", 2},
        IntegerCase{"-1", -1}, IntegerCase{"   4", 4}, IntegerCase{"2147483647", INT32_MAX},
        IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"2147483648", fails},
        IntegerCase{"-2147483649", fails}, IntegerCase{"4294967297", fails},
        IntegerCase{"99999999999999999999", fails}, IntegerCase{"0000000000000000000007", 7},
        // Hexadecimal: five prefixes, eight significant digits, two's complement.
        IntegerCase{"$A", 10}, IntegerCase{"x0A", 10}, IntegerCase{"X0a", 10},
        IntegerCase{"0x0a", 10}, IntegerCase{"0X1f", 31}, IntegerCase{"$20", 32},
        IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"-$1", -1}, IntegerCase{"-$FFFFFFFF", 1},
        IntegerCase{"$80000000", INT32_MIN}, IntegerCase{"-0x80000000", INT32_MIN},
        IntegerCase{"$000000000FFFFFFFF", -1}, IntegerCase{"$100000000", fails},
        IntegerCase{" +$7FFFFFFF", INT32_MAX}, IntegerCase{"$G", fails},
        // Nothing else is a number.
        IntegerCase{"", fails}, IntegerCase{"   ", fails}, IntegerCase{"+", fails},
        IntegerCase{"-", fails}, IntegerCase{"$", fails}, IntegerCase{"0x", fails},
        IntegerCase{"x", fails}, IntegerCase{"4 ", fails}, IntegerCase{"4.0", fails},
        IntegerCase{"\t4", fails}, IntegerCase{"+-4", fails}, IntegerCase{"- 4", fails},
        IntegerCase{"1e3", fails}, IntegerCase{"0x-1", fails}, IntegerCase{"abc", fails}));

struct PortCase {
  std::string text;
  std::int32_t portNumber;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParsePortTest : public testing::TestWithParam<PortCase> {};

TEST_P(ParsePortTest, SelectsTheLink) {
  EXPECT_EQ(app::ParsePort(GetParam().text), GetParam().portNumber)
      << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParsePortTest,
    testing::Values(PortCase{"USB", 0}, PortCase{"usb", 0}, PortCase{"Usb", 0}, PortCase{"-1", 0},
                    PortCase{"0", 1}, PortCase{"3", 4}, PortCase{"+2", 3}, PortCase{"$A", 11},
                    PortCase{"0x0a", 11}, PortCase{"x0A", 11}, PortCase{" 4", 5},
                    PortCase{"2147483646", INT32_MAX}, PortCase{"2147483647", INT32_MIN},
                    PortCase{"-2", -1}, PortCase{"USB ", -1}, PortCase{" USB", -1},
                    PortCase{"US", -1}, PortCase{"USBB", -1}, PortCase{"4 ", -1},
                    PortCase{"4.0", -1}, PortCase{"", -1}));

TEST(ParseRow, TakesTheSecondArgumentFrom1To38) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"1", 1},           {"32", 32}, {"33", 33}, {"38", 38}, {"033", 33},
      {"$20", 32},        {"0", -1},  {"39", -1}, {"-1", -1}, {"abc", -1},
      {"4294967297", -1}, {"", -1},   {" 5", 5},  {"5 ", -1}};
  for (const auto& [text, row] : cases) {
    app::SetArguments({"0", text});
    EXPECT_EQ(app::ParseRow(), row) << '"' << text << '"';
  }
  app::SetArguments({"0"});
  EXPECT_EQ(app::ParseRow(), -1);
}

TEST(ParamStr, IsEmptyBeyondTheArguments) {
  app::SetArguments({"2", "5", "4.1234"});
  EXPECT_EQ(app::ParamCount(), 3);
  EXPECT_EQ(app::ParamStr(3), "4.1234");
  EXPECT_EQ(app::ParamStr(4), "");
  EXPECT_EQ(app::ParamStr(0), "");
}

}  // namespace
