// tablica-agent: keeps one board in step with the table that headquarters
// keeps retained on the shop's broker topic.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/mqtt_loop.h"
#include "agent/options.h"
#include "agent/shown_serial.h"
#include "chain/login_files.h"
#include "chain/mqtt_client.h"
#include "rates/rates_file.h"
#include "os/command_line.h"
#include "os/console.h"
#include "os/files.h"

namespace agent {
namespace {

constexpr int ExitBadOptions = 2;

// What differs on Windows: the store trusted without --cafile, the service,
// and what stops the agent.
#ifdef _WIN32
constexpr Platform ThisPlatform{.service = true};
#define TABLICA_AGENT_STORE "the Windows store"
#define TABLICA_AGENT_SERVICE                                                                      \
  " --service             run as the Windows service tablica-agent; needs --state-dir\n"
#define TABLICA_AGENT_STOPS "Ctrl+C, Ctrl+Break or a stop"
#else
constexpr Platform ThisPlatform{};
#define TABLICA_AGENT_STORE "/etc/ssl/certs"
#define TABLICA_AGENT_SERVICE ""
#define TABLICA_AGENT_STOPS "SIGTERM or SIGINT"
#endif

// clang-format off
constexpr const char* Usage =
    "Usage: tablica-agent --broker URL --shop ID [--port PORT] [options]\n"
    "Keeps the board in step with the table on tablica/v1/ID/rates.\n"
    " --broker URL          mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883);\n"
    "                       a cluster's nodes as URL,URL,... tried in turn\n"
    " --shop ID             1 to 64 of a-z 0-9 - _\n"
    " --port PORT           as tablica's first argument; USB unless given\n"
    " --cafile FILE         the CA the broker's certificate chains to (else " TABLICA_AGENT_STORE ")\n"
    " --cert FILE --key FILE          a client certificate and its key\n"
    " --username NAME --password-file FILE   the password on the file's first line\n"
    " --rows N              the board's rows, 1 to 32 (32)\n"
    " --refresh SECONDS     between full refreshes, 0 for none (3600)\n"
    " --layout FILE         currency codes and their rows, as in tablica-fill\n"
    " --state-dir DIR       keeps the newest stamp shown ($STATE_DIRECTORY; else none)\n"
    " --config FILE         the same options, one a line without the dashes\n"
    TABLICA_AGENT_SERVICE
    " -h, --help            this text\n"
    " --version             the version\n"
    "Exit codes: 0 stopped by " TABLICA_AGENT_STOPS ", 1 could not start, 2 bad options or files\n";
// clang-format on

void Say(const std::string& text) { (void)os::WriteStandardError(text); }

// Everything the options name is read now, so that a bad file stops the
// agent before it opens the board or the network.
std::string FilesProblem(const Options& options, Secrets& secrets, rates::Layout& layout) {
  const chain::LoginFiles login = chain::ReadLoginFiles(options.connection);
  if (!login.problem.empty()) return login.problem;
  // Under another name the broker would drop every publish in silence, and
  // take the session of the agent of the shop so named.
  if (!options.connection.cert.empty() && login.commonName != options.shop) {
    return "--cert " + options.connection.cert + ": the certificate's CN " +
           (login.commonName.empty() ? std::string("is missing")
                                     : "is " + chain::Quoted(login.commonName)) +
           ", not the shop's id " + chain::Quoted(options.shop) +
           " (--shop): a shop connects with a certificate of its own name";
  }
  secrets.password = login.password;
  if (!options.layout.empty()) {
    const chain::FileText file = chain::LoadFile(options.layout);
    if (!file.error.empty()) return "--layout " + options.layout + ": " + file.error;
    const rates::LayoutReading reading = rates::ReadLayout(file.text);
    if (!reading.problems.Empty()) {
      std::string problems;
      for (const std::string& line : rates::ProblemLines(options.layout, reading.problems)) {
        problems += (problems.empty() ? "" : "\n") + line;
      }
      return problems;
    }
    layout = reading.codes;
  }
  return {};
}

int Run(const std::vector<std::string>& arguments) {
  chain::PrepareTls();
  Options options = ParseOptions(arguments, chain::LoadFile, ThisPlatform);
  // A service has no console: all it says, a bad file among it, goes to its
  // log in its state folder.
  if (options.service && !options.stateDir.empty()) {
    const std::string log = options.stateDir + "\\agent.log";
    if (const int error = os::AppendStandardErrorTo(log); error != 0) {
      Say("tablica-agent: --state-dir " + log + ": " + os::ErrorText(error) + "\n");
      return ExitBadOptions;
    }
  }
  if (!options.error.empty()) {
    Say("tablica-agent: " + options.error + "\n" + Usage);
    return ExitBadOptions;
  }
  if (options.help) return os::WriteStandardOutput(Usage) == 0 ? 0 : 1;
  if (options.version) {
    return os::WriteStandardOutput("tablica-agent " TABLICA_VERSION "\n") == 0 ? 0 : 1;
  }
  Secrets secrets;
  rates::Layout layout;
  if (const std::string problem = FilesProblem(options, secrets, layout); !problem.empty()) {
    Say("tablica-agent: " + problem + "\n");
    return ExitBadOptions;
  }
  if (options.stateDir.empty()) options.stateDir = DefaultStateDir(std::getenv("STATE_DIRECTORY"));
  ShownSerialReading shown;
  if (!options.stateDir.empty()) shown = LoadShownSerial(options.stateDir);
  if (!shown.problem.empty()) {
    Say("tablica-agent: --state-dir " + shown.problem + "\n");
    return ExitBadOptions;
  }
  return RunAgent(options, secrets, options.layout.empty() ? nullptr : &layout, TABLICA_VERSION,
                  shown.serial);
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  os::PrepareConsole();
  return agent::Run(os::ProcessArguments(argc, argv));
}
