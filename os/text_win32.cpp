#include <windows.h>

#include "os/text.h"

namespace os {

std::string UpperCaseAnsi(std::string_view text) {
  std::string upper(text);
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return upper;
}

std::string ConvertAnsiToOem(std::string_view text) {
  std::string oem(text);
  if (!oem.empty()) CharToOemBuffA(oem.data(), oem.data(), static_cast<DWORD>(oem.size()));
  return oem;
}

}  // namespace os
