#pragma once
#include <string>
#include <string_view>

namespace chain {

// SHA-256 of the bytes in lower-case hex: how a status names a payload.
std::string Sha256Hex(std::string_view bytes);

}  // namespace chain
