#pragma once
// The encodings a rates file comes in, decoded to one form before it is split:
// spreadsheets write UTF-8, UTF-16 with a byte-order mark, or Windows-1250.
#include <string>
#include <string_view>

#include "rates/words.h"

namespace rates {

struct DecodedText {
  std::string text;  // UTF-8, without a byte-order mark
  Words problem;     // file wording non-empty: the bytes are none of the encodings read
};

// UTF-16LE or UTF-16BE after their byte-order mark; UTF-8 with or without
// its mark; else Windows-1250 when no byte of the text is one that
// Windows-1250 leaves undefined. NUL bytes without a UTF-16 mark are refused.
DecodedText DecodeText(std::string_view bytes);

// The text in ASCII lower case, Polish letters without their diacritics;
// other characters are kept as they are.
std::string FoldedWord(std::string_view utf8);

}  // namespace rates
