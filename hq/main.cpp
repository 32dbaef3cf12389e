// tablica-hq: headquarters' ledger of the chain's rates.
#include <cstdio>

#include "chain/connection.h"
#include "chain/login_files.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const hq::HqOptions options = hq::ParseHqOptions(arguments, chain::LoadFile);
  if (options.help) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "tablica-hq: %s\n%s", options.error.c_str(), Usage);
    return 2;
  }
  // The tools that log in read their files first: a key the ledger's user
  // cannot read is a bad file (exit 2, which its unit does not restart),
  // not a connection failing for ever.
  std::string password;
  if (options.command == hq::Command::Serve || options.command == hq::Command::Publish) {
    const chain::LoginFiles login = chain::ReadLoginFiles(options.connection);
    if (!login.problem.empty()) {
      std::fprintf(stderr, "tablica-hq: %s\n", login.problem.c_str());
      return 2;
    }
    password = login.password;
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
