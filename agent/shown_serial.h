#pragma once
// The newest stamp serial the board has begun to show, kept in a file of
// the agent's state folder so that no restart, not even after a power cut,
// lets an older table back onto the board.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

// The file's name inside --state-dir.
constexpr std::string_view ShownSerialName = "shown-serial";

// The file's text: the serial in decimal and a line end; nullopt for any
// other text.
std::optional<std::uint64_t> ParseShownSerial(std::string_view text);

struct ShownSerialReading {
  std::optional<std::uint64_t> serial;  // nullopt: none kept yet
  std::string problem;                  // non-empty: the folder or file is unusable
};

// The serial kept in the folder, as the agent starts.
ShownSerialReading LoadShownSerial(const std::string& folder);

// Keeps the serial, on the disk once this returns; the reason when not.
std::string RecordShownSerial(const std::string& folder, std::uint64_t serial);

}  // namespace agent
