#include "chain/login_files.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace chain {
namespace {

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

// The file, checked as every file is, then its first PEM certificate.
// libmosquitto reads the file again by its name, now known to be a small
// regular file.
struct LoadedCertificate {
  Certificate certificate;
  std::string problem;  // non-empty: no certificate, and why
};

LoadedCertificate LoadCertificate(const std::string& path) {
  const FileText file = LoadFile(path);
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

std::string KeyProblem(const Connection& connection, X509* certificate) {
  const FileText keyFile = LoadFile(connection.key);
  if (!keyFile.error.empty()) return "--key " + connection.key + ": " + keyFile.error;
  const Bio memory = MemoryOf(keyFile.text);
  const Key key(PEM_read_bio_PrivateKey(memory.get(), nullptr, NoPassPhrase, nullptr));
  if (!key) return "--key " + connection.key + ": not a PEM private key without a pass phrase";
  if (X509_check_private_key(certificate, key.get()) != 1)
    return "--key " + connection.key + ": not the key of " + connection.cert;
  return {};
}

}  // namespace

LoginFiles ReadLoginFiles(const Connection& connection) {
  LoginFiles files;
  if (!connection.cafile.empty()) {
    if (const LoadedCertificate ca = LoadCertificate(connection.cafile); !ca.problem.empty()) {
      files.problem = "--cafile " + ca.problem;
      return files;
    }
  }
  if (!connection.cert.empty()) {
    const LoadedCertificate loaded = LoadCertificate(connection.cert);
    if (!loaded.problem.empty()) {
      files.problem = "--cert " + loaded.problem;
      return files;
    }
    files.commonName = CommonName(loaded.certificate.get());
    files.problem = KeyProblem(connection, loaded.certificate.get());
    if (!files.problem.empty()) return files;
  }
  if (!connection.passwordFile.empty()) {
    const FileText file = LoadFile(connection.passwordFile);
    if (!file.error.empty()) {
      files.problem = "--password-file " + connection.passwordFile + ": " + file.error;
      return files;
    }
    files.password = PasswordFromFile(file.text);
    if (files.password.empty()) {
      files.problem = "--password-file " + connection.passwordFile +
                      ": no password: it is the file's first line, and that is empty";
    }
  }
  return files;
}

}  // namespace chain
