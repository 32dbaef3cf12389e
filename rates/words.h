#pragma once
// A message in both of its wordings, said together where the message is made
// so that the two cannot drift apart. The command-line programs print the
// file's: ASCII, as a Windows console shows it, naming the programs' options.
// The console shows the page's of a table pasted from a spreadsheet: Polish
// with its letters, the layout a box on the page, a tab a normal separator.
#include <string>
#include <utility>

namespace rates {

struct Words {
  std::string file;
  std::string page;
};

enum class Wording { File, Page };

// By value: the words are often a temporary made for the call.
inline std::string In(Words words, Wording wording) {
  return wording == Wording::File ? std::move(words.file) : std::move(words.page);
}

}  // namespace rates
