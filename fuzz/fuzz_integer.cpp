// The integer rule against a reference over strtoll / strtoull, and the
// ranges of ParsePort and ParseRow.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/arguments.h"

namespace {

std::optional<std::int32_t> Reference(const std::string& text) {
  std::size_t p = text.find_first_not_of(' ');
  if (p == std::string::npos) return std::nullopt;
  bool negative = false;
  if (text[p] == '+' || text[p] == '-') negative = text[p++] == '-';
  std::string digits = text.substr(p);
  int base = 10;
  for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
    if (digits.rfind(prefix, 0) == 0) {
      digits.erase(0, std::string(prefix).size());
      base = 16;
      break;
    }
  }
  const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
  if (base == 16) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos && digits.size() - first > 8) return std::nullopt;
    auto pattern = static_cast<std::uint32_t>(std::strtoull(digits.c_str(), nullptr, 16));
    if (negative) pattern = ~pattern + 1u;
    return static_cast<std::int32_t>(pattern);
  }
  errno = 0;
  const long long value = std::strtoll(((negative ? "-" : "") + digits).c_str(), nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = app::ParseInteger(text);
  if (parsed != Reference(text)) std::abort();

  const std::int32_t port = app::ParsePort(text);
  const bool usb =
      text == "USB" || text == "usb" ||
      (text.size() == 3 && (text[0] | 32) == 'u' && (text[1] | 32) == 's' && (text[2] | 32) == 'b');
  if (usb ? port != 0
          : port != (parsed ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*parsed) + 1u)
                            : -1)) {
    std::abort();
  }

  app::SetArguments({"0", text});
  const std::int32_t row = app::ParseRow();
  if (row != -1 && (row < 1 || row > 38 || row != parsed)) std::abort();
  if (row == -1 && parsed && *parsed >= 1 && *parsed <= 38) std::abort();
  return 0;
}
