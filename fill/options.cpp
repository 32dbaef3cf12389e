/*
 * Turns tablica-fill's arguments into Options in one pass. Words that look like options set flags
 * or paths, everything else becomes an operand, and the checks on the whole line come after. The
 * first problem found is put in options.error and returned at once.
 */
#include "fill/options.h"

namespace fill {
namespace {

bool IsOptionWord(const std::string& word) {
  // A lone - is an operand, and so is -1, since a digit follows the dash.
  return word.size() >= 2 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// "-nq" and the like: single-letter flags written together.
bool SetShortFlags(const std::string& word, Options& options) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  for (const char letter : word.substr(1)) {
    // Every letter is checked before any flag is set, so -nx changes nothing and falls through to
    // an unknown option.
    if (letter != 'n' && letter != 'q' && letter != 'h') return false;
  }
  for (const char letter : word.substr(1)) {
    (letter == 'n' ? options.dryRun : letter == 'q' ? options.quiet : options.help) = true;
  }
  return true;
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
    } else if (SetShortFlags(word, options)) {
    } else if (word == "--dry-run") {
      options.dryRun = true;
    } else if (word == "--quiet") {
      options.quiet = true;
    } else if (word == "--help") {
      options.help = true;
    } else if (word == "--version") {
      options.version = true;
    } else if (word == "--layout" || word == "--svg") {
      // The next word is taken as the path even when it starts with a dash.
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
  // Help and version skip the operand checks; an unknown option anywhere still fails, since it
  // returned first.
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
  if (operands[1] == "-" && options.layoutPath == "-") {
    // Standard input is read once: the second reading would find it empty.
    options.error = "'-' (standardowe wejscie) moze zastapic tylko jeden z PLIK i --layout";
    return options;
  }
  options.port = operands[0];
  options.file = operands[1];
  return options;
}

// TABLICA_VERSION must expand to a string literal, joined to the prefix at compile time.
std::string VersionText() { return "tablica-fill " TABLICA_VERSION; }

}  // namespace fill
