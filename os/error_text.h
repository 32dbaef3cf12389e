#pragma once
// A system error code in words for a message in Polish: the common ones in
// Polish without diacritics, every other one in the system's own words.
#include <string>

namespace os {

std::string PolishErrorText(int error);

}  // namespace os
