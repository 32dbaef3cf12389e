#pragma once
// tablica-fill's command line as plain values.
#include <string>
#include <vector>

namespace fill {

struct Options {
  bool dryRun = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string layoutPath;  // empty: rows are numbers
  std::string svgPath;     // a dry run's picture of the board; "-" for standard output
  std::string port;
  std::string file;   // "-" for standard input
  std::string error;  // non-empty: the options are bad
};

// A word that starts with "-" and a digit is the port "-1", never an option;
// "-" alone is the file.
Options ParseOptions(const std::vector<std::string>& arguments);

// "tablica-fill" and the project's version.
std::string VersionText();

}  // namespace fill
