// tablica-hq: headquarters' ledger of the chain's rates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "agent/options.h"
#include "hq/options.h"
#include "hq/serve.h"

namespace {

constexpr const char* Usage =
    "usage: tablica-hq serve --db FILE [connection options] [--max-move PERCENT]\n"
    "       tablica-hq publish [connection options] (--shop ID ... | --all) [--at TIME]\n"
    "                  [--wait SECONDS] [--force REASON] [--max-move PERCENT] FILE\n"
    "       tablica-hq history --db FILE --shop ID [--at TIME | --since TIME] [--json]\n"
    "       tablica-hq pending --db FILE\n"
    "       tablica-hq cancel --db FILE ID\n"
    "connection options: --broker URL --cafile FILE (--cert FILE --key FILE |\n"
    "                    --username NAME --password-file FILE) --config FILE\n"
    "see tablica-hq(8)\n";

// A small regular file, as the agent reads its own.
agent::FileText ReadSmallFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat facts {};
  if (fd < 0 || fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > (1 << 20)) {
    if (fd >= 0) close(fd);
    return {{}, "not a regular file of at most 1 MiB that can be read"};
  }
  std::string text(static_cast<std::size_t>(facts.st_size), '\0');
  const ssize_t got = read(fd, text.data(), text.size());
  close(fd);
  if (got != static_cast<ssize_t>(text.size())) return {{}, "cannot read it whole"};
  return {text, {}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const hq::HqOptions options = hq::ParseHqOptions(arguments, ReadSmallFile);
  if (options.help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "tablica-hq: %s\n%s", options.error.c_str(), Usage);
    return 2;
  }
  std::string password;
  if (!options.connection.passwordFile.empty()) {
    const agent::FileText file = ReadSmallFile(options.connection.passwordFile);
    if (!file.error.empty()) {
      std::fprintf(stderr, "tablica-hq: %s: %s\n", options.connection.passwordFile.c_str(),
                   file.error.c_str());
      return 2;
    }
    password = agent::PasswordFromFile(file.text);
  }
  switch (options.command) {
  case hq::Command::Serve:
    return hq::Serve(options, password);
  case hq::Command::Publish:
    return hq::PublishThroughLedger(options, password);
  case hq::Command::History:
    return hq::History(options);
  case hq::Command::Pending:
    return hq::Pending(options);
  case hq::Command::Cancel:
    return hq::Cancel(options);
  case hq::Command::None:
    break;
  }
  return 2;
}
