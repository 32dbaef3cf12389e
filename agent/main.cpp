// tablica-agent: keeps one board in step with the table that headquarters
// keeps retained on the shop's broker topic.
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/mqtt_loop.h"
#include "agent/options.h"
#include "agent/shown_serial.h"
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
    " --state-dir DIR       keeps the newest stamp shown ($STATE_DIRECTORY; else none)\n"
    " --config FILE         the same options, one a line without the dashes\n"
    " -h, --help            this text\n"
    " --version             the version\n"
    "Exit codes: 0 stopped by SIGTERM or SIGINT, 1 could not start, 2 bad options or files\n";
// clang-format on

void Say(const std::string& text) { (void)os::WriteStandardError(text); }

// Never asks for a pass phrase: a daemon has nobody to ask.
int NoPassPhrase(char*, int, int, void*) { return 0; }

struct BioCloser {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioCloser>;
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, CertificateFree>;
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Bio MemoryOf(const std::string& text) {
  return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The file, checked as every file the agent reads, then its first PEM
// certificate. libmosquitto reads the file again by its name, now known to
// be a small regular file.
struct LoadedCertificate {
  Certificate certificate;
  std::string problem;  // non-empty: no certificate, and why
};

LoadedCertificate LoadCertificate(const std::string& path) {
  const chain::FileText file = chain::LoadFile(path);
  if (!file.error.empty()) return {nullptr, path + ": " + file.error};
  const Bio memory = MemoryOf(file.text);
  Certificate certificate(PEM_read_bio_X509(memory.get(), nullptr, NoPassPhrase, nullptr));
  if (!certificate) return {nullptr, path + ": not a PEM certificate"};
  return {std::move(certificate), {}};
}

// The first CN of the certificate's subject, the name a broker with
// use_identity_as_username grants topics to; empty when it has none.
std::string CommonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return {};
  unsigned char* text = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return {};
  std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  OPENSSL_free(text);
  return name;
}

std::string ClientCertificateProblem(const Options& options) {
  const LoadedCertificate loaded = LoadCertificate(options.connection.cert);
  if (!loaded.problem.empty()) return "--cert " + loaded.problem;
  const std::string name = CommonName(loaded.certificate.get());
  // Under another name the broker would drop every publish in silence, and
  // take the session of the agent of the shop so named.
  if (name != options.shop) {
    return "--cert " + options.connection.cert + ": the certificate's CN " +
           (name.empty() ? std::string("is missing") : "is " + chain::Quoted(name)) +
           ", not the shop's id " + chain::Quoted(options.shop) +
           " (--shop): a shop connects with a certificate of its own name";
  }
  const chain::FileText keyFile = chain::LoadFile(options.connection.key);
  if (!keyFile.error.empty()) return "--key " + options.connection.key + ": " + keyFile.error;
  const Bio memory = MemoryOf(keyFile.text);
  const Key key(PEM_read_bio_PrivateKey(memory.get(), nullptr, NoPassPhrase, nullptr));
  if (!key)
    return "--key " + options.connection.key + ": not a PEM private key without a pass phrase";
  if (X509_check_private_key(loaded.certificate.get(), key.get()) != 1) {
    return "--key " + options.connection.key + ": not the key of " + options.connection.cert;
  }
  return {};
}

// Everything the options name is read now, so that a bad file stops the
// agent before it opens the board or the network.
std::string FilesProblem(const Options& options, Secrets& secrets, rates::Layout& layout) {
  if (!options.connection.cafile.empty()) {
    if (const LoadedCertificate ca = LoadCertificate(options.connection.cafile);
        !ca.problem.empty()) {
      return "--cafile " + ca.problem;
    }
  }
  if (!options.connection.cert.empty()) {
    if (std::string problem = ClientCertificateProblem(options); !problem.empty()) return problem;
  }
  if (!options.connection.passwordFile.empty()) {
    const chain::FileText file = chain::LoadFile(options.connection.passwordFile);
    if (!file.error.empty())
      return "--password-file " + options.connection.passwordFile + ": " + file.error;
    secrets.password = chain::PasswordFromFile(file.text);
    if (secrets.password.empty()) {
      return "--password-file " + options.connection.passwordFile +
             ": no password: it is the file's first line, and that is empty";
    }
  }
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
  Options options = ParseOptions(arguments, chain::LoadFile);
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
