// tablica-agent: keeps one board in step with the table that headquarters
// keeps retained on the shop's broker topic.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/board_side.h"
#include "agent/mqtt_loop.h"
#include "agent/options.h"
#include "rates/rates_file.h"
#include "os/command_line.h"
#include "os/console.h"

namespace agent {
namespace {

constexpr int ExitBadOptions = 2;

// clang-format off
constexpr const char* Usage =
    "Usage: tablica-agent --broker URL --shop ID [--port PORT] [options]\n"
    "Keeps the board in step with the table on tablica/v1/ID/rates.\n"
    " --broker URL          mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883);\n"
    "                       a cluster's nodes as URL,URL,... tried in turn\n"
    " --shop ID             1 to 64 of a-z 0-9 - _\n"
    " --port PORT           as tablica's first argument; USB unless given\n"
    " --cafile FILE         the CA the broker's certificate chains to (else /etc/ssl/certs)\n"
    " --cert FILE --key FILE          a client certificate and its key\n"
    " --username NAME --password-file FILE   the password on the file's first line\n"
    " --rows N              the board's rows, 1 to 32 (32)\n"
    " --refresh SECONDS     between full refreshes, 0 for none (3600)\n"
    " --layout FILE         currency codes and their rows, as in tablica-fill\n"
    " --config FILE         the same options, one a line without the dashes\n"
    " -h, --help            this text\n"
    " --version             the version\n"
    "Exit codes: 0 stopped by SIGTERM or SIGINT, 1 could not start, 2 bad options or files\n";
// clang-format on

void Say(const std::string& text) { (void)os::WriteStandardError(text); }

FileText Load(const std::string& path) {
  FileText file;
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    file.error = std::strerror(errno);
    return file;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) file.text.append(buffer, n);
  if (std::ferror(stream)) file.error = std::strerror(errno);
  std::fclose(stream);
  return file;
}

// Never asks for a pass phrase: a daemon has nobody to ask.
int NoPassPhrase(char*, int, int, void*) { return 0; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string CertificateProblem(const std::string& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) return path + ": " + std::strerror(errno);
  X509* certificate = PEM_read_X509(file.get(), nullptr, NoPassPhrase, nullptr);
  if (certificate == nullptr) return path + ": not a PEM certificate";
  X509_free(certificate);
  return {};
}

std::string KeyProblem(const std::string& certPath, const std::string& keyPath) {
  const File keyFile(std::fopen(keyPath.c_str(), "rb"));
  if (!keyFile) return keyPath + ": " + std::strerror(errno);
  EVP_PKEY* key = PEM_read_PrivateKey(keyFile.get(), nullptr, NoPassPhrase, nullptr);
  if (key == nullptr) return keyPath + ": not a PEM private key without a pass phrase";
  const File certFile(std::fopen(certPath.c_str(), "rb"));
  X509* certificate =
      certFile ? PEM_read_X509(certFile.get(), nullptr, NoPassPhrase, nullptr) : nullptr;
  const bool matches = certificate != nullptr && X509_check_private_key(certificate, key) == 1;
  X509_free(certificate);
  EVP_PKEY_free(key);
  return matches ? std::string() : keyPath + ": not the key of " + certPath;
}

// Everything the options name is read now, so that a bad file stops the
// agent before it opens the board or the network.
std::string FilesProblem(const Options& options, Secrets& secrets, rates::Layout& layout) {
  if (!options.cafile.empty()) {
    if (std::string problem = CertificateProblem(options.cafile); !problem.empty()) {
      return "--cafile " + problem;
    }
  }
  if (!options.cert.empty()) {
    if (std::string problem = CertificateProblem(options.cert); !problem.empty()) {
      return "--cert " + problem;
    }
    if (std::string problem = KeyProblem(options.cert, options.key); !problem.empty()) {
      return "--key " + problem;
    }
  }
  if (!options.passwordFile.empty()) {
    const FileText file = Load(options.passwordFile);
    if (!file.error.empty()) return "--password-file " + options.passwordFile + ": " + file.error;
    secrets.password = PasswordFromFile(file.text);
  }
  if (!options.layout.empty()) {
    const FileText file = Load(options.layout);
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
  const Options options = ParseOptions(arguments, Load);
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
  return RunAgent(options, secrets, LinkedBoard(), options.layout.empty() ? nullptr : &layout,
                  TABLICA_VERSION);
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  os::PrepareConsole();
  return agent::Run(os::ProcessArguments(argc, argv));
}
