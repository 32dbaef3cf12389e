/*
 * Answers the emulator's scripted questions from QVD2XX_* settings, each fetched by Setting, which
 * rereads the script file at every call before falling back to the environment. The values are
 * split into fields, decoded where they carry bytes, or parsed as numbers, and a missing value
 * gives each function's default.
 */
#include "emulator/script.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "board/facts.h"

namespace emulator {
namespace {

// A running program's environment cannot change, so a test that unplugs
// the board under it writes NAME=VALUE lines into the file QVD2XX_SCRIPT_FILE
// names; while the file exists its lines win over the environment.
const char* Setting(const char* name) {
  // Keeps file values alive after the file closes, so the returned pointer stays valid until that
  // name is read again.
  static std::map<std::string, std::string> fromFile;
  const char* scriptFile = std::getenv("QVD2XX_SCRIPT_FILE");
  if (scriptFile != nullptr) {
    if (std::FILE* file = std::fopen(scriptFile, "rb")) {
      const std::string prefix = std::string(name) + "=";
      char line[4096];
      bool found = false;
      while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // The last matching line wins.
        if (text.rfind(prefix, 0) == 0) {
          fromFile[name] = text.substr(prefix.size());
          found = true;
        }
      }
      std::fclose(file);
      if (found) return fromFile[name].c_str();
    }
  }
  return std::getenv(name);
}

std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a % with two hex digits becomes a byte; a %4 at the end, or %zz, stays as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const std::string hex = text.substr(i + 1, 2);
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      if (hex.size() == 2 && end == hex.c_str() + 2) {
        bytes += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

// Never empty: an empty text gives one empty part, and a;;b gives three.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::vector<ListedDevice> ScriptedDevices() {
  const char* script = Setting("QVD2XX_DEVICES");
  // Unset gives one default board, while set but empty gives no boards.
  if (script == nullptr) return {{std::string(board::Description), "QV000001"}};
  std::vector<ListedDevice> list;
  if (*script == '\0') return list;
  for (const std::string& entry : Split(script, ';')) {
    const auto fields = Split(entry, '|');
    // A missing serial is empty, and fields past the second are ignored.
    list.push_back({Unescape(fields[0]), fields.size() > 1 ? Unescape(fields[1]) : ""});
  }
  return list;
}

d2xx::FT_STATUS ScriptedStatus(const char* function) {
  const char* script = Setting("QVD2XX_STATUS");
  if (script == nullptr) return d2xx::FT_OK;
  // The first entry naming the function wins; entries without exactly one = are skipped.
  for (const std::string& entry : Split(script, ',')) {
    const auto fields = Split(entry, '=');
    if (fields.size() == 2 && fields[0] == function) {
      // Base 0 reads 0x10 as 16.
      return static_cast<d2xx::FT_STATUS>(std::strtoul(fields[1].c_str(), nullptr, 0));
    }
  }
  return d2xx::FT_OK;
}

std::optional<d2xx::DWORD> ScriptedCount(const char* variable) {
  const char* value = Setting(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return static_cast<d2xx::DWORD>(std::strtoul(value, nullptr, 0));
}

void Log(const std::string& line) {
  const char* path = Setting("QVD2XX_LOG");
  if (path == nullptr) return;
  // The file is opened and closed at every call, so each line reaches the file at once; a log that
  // cannot be opened drops the line.
  if (FILE* log = std::fopen(path, "ab")) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fclose(log);
  }
}

std::string ScriptedStatePath() {
  const char* path = Setting("QVD2XX_STATE");
  return path != nullptr ? path : "";
}

bool ScriptedPicture() {
  const char* picture = Setting("QVD2XX_PICTURE");
  // Only exactly 0 turns the picture off; 00 or an empty value leaves it on.
  return picture == nullptr || std::string(picture) != "0";
}

}  // namespace emulator
