#include "app/arguments.h"

#include "os/text.h"

namespace app {
namespace {

std::vector<std::string> runArguments;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void SetArguments(std::vector<std::string> arguments) { runArguments = std::move(arguments); }

int ParamCount() { return static_cast<int>(runArguments.size()); }

const std::string& ParamStr(int i) {
  static const std::string none;
  return i >= 1 && i <= ParamCount() ? runArguments[static_cast<std::size_t>(i - 1)] : none;
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  std::string_view rest = text.substr(p);

  bool hexadecimal = false;
  if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
    rest.remove_prefix(1);
    hexadecimal = true;
  } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
    rest.remove_prefix(2);
    hexadecimal = true;
  }
  if (rest.empty()) return std::nullopt;

  if (hexadecimal) {
    std::uint32_t pattern = 0;
    int significant = 0;
    for (char c : rest) {
      const int digit = HexValue(c);
      if (digit < 0) return std::nullopt;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return std::nullopt;
      pattern = pattern << 4 | static_cast<std::uint32_t>(digit);
    }
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
  }

  // Magnitude up to 2^31, kept in 64 bits so the range check cannot wrap.
  std::int64_t magnitude = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t ParsePort(std::string_view text) {
  if (os::UpperCaseAnsi(text) == "USB") return 0;
  const auto n = ParseInteger(text);
  if (!n) return -1;
  // The user counts from 0, COM ports from 1; -1 also selects USB.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*n) + 1u);
}

std::int32_t ParseRow() {
  const auto n = ParseInteger(ParamStr(2));
  return n && *n >= 1 && *n <= 38 ? *n : -1;
}

}  // namespace app
