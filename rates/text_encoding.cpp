#include "rates/text_encoding.h"

#include <array>
#include <cstdint>
#include <optional>

namespace rates {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LittleMark = "\xFF\xFE";
constexpr std::string_view Utf16BigMark = "\xFE\xFF";

// Windows-1250 from 0x80 up; 0 where the code page leaves a byte undefined.
constexpr std::array<char32_t, 128> Windows1250 = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

struct Folding {
  char32_t letter;
  char plain;
};
constexpr std::array<Folding, 18> PolishLetters = {{
    {0x0104, 'a'},
    {0x0105, 'a'},
    {0x0106, 'c'},
    {0x0107, 'c'},
    {0x0118, 'e'},
    {0x0119, 'e'},
    {0x0141, 'l'},
    {0x0142, 'l'},
    {0x0143, 'n'},
    {0x0144, 'n'},
    {0x00D3, 'o'},
    {0x00F3, 'o'},
    {0x015A, 's'},
    {0x015B, 's'},
    {0x0179, 'z'},
    {0x017A, 'z'},
    {0x017B, 'z'},
    {0x017C, 'z'},
}};

std::string Hex(unsigned value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  text += Digits[(value >> 4) & 0xF];
  text += Digits[value & 0xF];
  return text;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Decoded {
  char32_t c = 0;
  std::size_t size = 0;  // 0: not a well-formed UTF-8 sequence
};

// One UTF-8 sequence at the start of text, overlong forms and surrogates refused.
Decoded NextUtf8(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t size = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (text.size() < size) return {};
  for (std::size_t i = 1; i < size; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {};
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
  return {c, size};
}

// The offset of the first byte that is not well-formed UTF-8, if any.
std::optional<std::size_t> FirstBadUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded next = NextUtf8(text.substr(at));
    if (next.size == 0) return at;
    at += next.size;
  }
  return std::nullopt;
}

DecodedText FromUtf16(std::string_view body, bool bigEndian) {
  DecodedText decoded;
  if (body.size() % 2 != 0) {
    const std::string bytes = std::to_string(body.size() + 2);
    decoded.problem = {
        "plik ma znacznik UTF-16 (BOM), ale nieparzysta liczbe bajtow (" + bytes + ")",
        "plik ma znacznik UTF-16 (BOM), ale nieparzystą liczbę bajtów (" + bytes + ")"};
    return decoded;
  }
  auto unit = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(body[i]);
    const auto second = static_cast<unsigned char>(body[i + 1]);
    return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  decoded.text.reserve(body.size() / 2);
  for (std::size_t i = 0; i < body.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < body.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      decoded.text.clear();
      const std::string bytes = std::to_string(i + 2) + "-" + std::to_string(i + 3);
      decoded.problem = {"plik ma znacznik UTF-16 (BOM), ale bajty " + bytes +
                             " to polowa pary zastepczej bez drugiej",
                         "plik ma znacznik UTF-16 (BOM), ale bajty " + bytes +
                             " to połowa pary zastępczej bez drugiej"};
      return decoded;
    }
    AppendUtf8(decoded.text, c);
  }
  return decoded;
}

}  // namespace

DecodedText DecodeText(std::string_view bytes) {
  if (bytes.starts_with(Utf16LittleMark)) return FromUtf16(bytes.substr(2), false);
  if (bytes.starts_with(Utf16BigMark)) return FromUtf16(bytes.substr(2), true);
  DecodedText decoded;
  const bool marked = bytes.starts_with(Utf8Mark);
  const std::string_view body = marked ? bytes.substr(Utf8Mark.size()) : bytes;
  const std::size_t skipped = marked ? Utf8Mark.size() : 0;
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
    const std::string byte = std::to_string(nul + skipped + 1);
    decoded.problem = {"bajt " + byte +
                           " to 0x00, a plik nie zaczyna sie znacznikiem UTF-16 (BOM); zapisz go "
                           "jako CSV w UTF-8",
                       "bajt " + byte +
                           " to 0x00, a plik nie zaczyna się znacznikiem UTF-16 (BOM); zapisz go "
                           "jako CSV w UTF-8"};
    return decoded;
  }
  const auto bad = FirstBadUtf8(body);
  if (!bad) {
    decoded.text = body;
    return decoded;
  }
  if (marked) {
    const std::string byte = std::to_string(*bad + skipped + 1) + " (" +
                             Hex(static_cast<unsigned char>(body[*bad])) + ")";
    decoded.problem = {
        "plik ma znacznik UTF-8 (BOM), ale bajt " + byte + " nie jest poprawnym UTF-8",
        "plik ma znacznik UTF-8 (BOM), ale bajt " + byte + " nie jest poprawnym UTF-8"};
    return decoded;
  }
  decoded.text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte < 0x80) {
      decoded.text += static_cast<char>(byte);
      continue;
    }
    const char32_t c = Windows1250[byte - 0x80];
    if (c == 0) {
      decoded.text.clear();
      const std::string text = "plik nie jest ani w UTF-8 (bajt " + std::to_string(*bad + 1) +
                               ", " + Hex(static_cast<unsigned char>(body[*bad])) +
                               "), ani w Windows-1250 (bajt " + std::to_string(i + 1) + ", " +
                               Hex(byte) + "); zapisz go jako CSV w UTF-8";
      decoded.problem = {text, text};
      return decoded;
    }
    AppendUtf8(decoded.text, c);
  }
  return decoded;
}

std::string FoldedWord(std::string_view utf8) {
  std::string folded;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Decoded next = NextUtf8(utf8.substr(at));
    if (next.size == 0) {
      folded += utf8[at++];
      continue;
    }
    char plain = 0;
    if (next.c < 0x80) plain = static_cast<char>(next.c);
    for (const Folding& folding : PolishLetters) {
      if (folding.letter == next.c) plain = folding.plain;
    }
    if (plain >= 'A' && plain <= 'Z') plain = static_cast<char>(plain - 'A' + 'a');
    if (plain != 0) {
      folded += plain;
    } else {
      folded += utf8.substr(at, next.size);
    }
    at += next.size;
  }
  return folded;
}

}  // namespace rates
