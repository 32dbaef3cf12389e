#include "fill/options.h"

namespace fill {
namespace {

bool IsOptionWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (optionsEnded || !IsOptionWord(word)) {
      operands.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "-n" || word == "--dry-run") {
      options.dryRun = true;
    } else if (word == "-q" || word == "--quiet") {
      options.quiet = true;
    } else if (word == "-h" || word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--layout" || word == "--svg") {
      if (i + 1 == arguments.size()) {
        options.error = "opcja " + word + " wymaga nazwy pliku";
        return options;
      }
      (word == "--svg" ? options.svgPath : options.layoutPath) = arguments[++i];
    } else if (word.starts_with("--layout=") || word.starts_with("--svg=")) {
      const std::size_t equals = word.find('=');
      std::string& path = word.starts_with("--svg=") ? options.svgPath : options.layoutPath;
      path = word.substr(equals + 1);
      if (path.empty()) {
        options.error = "opcja " + word.substr(0, equals) + " wymaga nazwy pliku";
        return options;
      }
    } else {
      options.error = "nieznana opcja " + word;
      return options;
    }
  }
  if (options.help || options.version) return options;
  if (operands.size() != 2) {
    options.error =
        "oczekiwano dwoch argumentow, PORT i PLIK, a jest ich " + std::to_string(operands.size());
    return options;
  }
  if (!options.svgPath.empty() && !options.dryRun) {
    // A picture of what was sent would claim more than a fill knows.
    options.error = "opcja --svg dziala tylko z --dry-run";
    return options;
  }
  options.port = operands[0];
  options.file = operands[1];
  return options;
}

std::string VersionText() { return "tablica-fill " TABLICA_VERSION; }

}  // namespace fill
