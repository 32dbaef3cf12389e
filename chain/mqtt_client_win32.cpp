// Winsock and the certificate store before OpenSSL, whose headers take back
// the names wincrypt.h gives its own types.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "chain/mqtt_client.h"
#include "chain/mqtt_client_edge.h"

namespace chain {
namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// OpenSSL 3.0 cannot read Windows' store itself: each of its ROOT
// certificates is handed over as DER. A store that cannot be opened leaves
// nothing trusted, so that every broker is refused with the reason.
bool AddSystemRoots(X509_STORE* trusted) {
  HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
  if (system == nullptr) return false;
  for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(system, nullptr);
       certificate != nullptr; certificate = CertEnumCertificatesInStore(system, certificate)) {
    const unsigned char* der = certificate->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (x509 == nullptr) continue;
    X509_STORE_add_cert(trusted, x509);  // a duplicate is refused, harmlessly
    X509_free(x509);
  }
  CertCloseStore(system, 0);
  return true;
}

// With a context of its own libmosquitto checks no host name, and a client
// may try one node of --broker after another with the one context: the
// name each connection is made to, which libmosquitto gives as its SNI, is
// set on that chain's check here. A host given as an address is checked as
// an address.
int VerifyWithHostName(X509_STORE_CTX* chain, void*) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(chain, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const char* host = ssl == nullptr ? nullptr : SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (host == nullptr) {
    X509_STORE_CTX_set_error(chain, X509_V_ERR_HOSTNAME_MISMATCH);
    return 0;
  }
  X509_VERIFY_PARAM* check = X509_STORE_CTX_get0_param(chain);
  if (X509_VERIFY_PARAM_set1_ip_asc(check, host) != 1) {
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(check, host, 0) != 1) {
      X509_STORE_CTX_set_error(chain, X509_V_ERR_HOSTNAME_MISMATCH);
      return 0;
    }
  }
  return X509_verify_cert(chain);
}

}  // namespace

void PrepareTls() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

int SetUpTls(mosquitto* client, const Connection& options) {
  const Context context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (context == nullptr) return MOSQ_ERR_TLS;
  // What libmosquitto's own context would have had.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(context.get(), SSL_MODE_RELEASE_BUFFERS);
  const bool trusted =
      options.cafile.empty()
          ? AddSystemRoots(SSL_CTX_get_cert_store(context.get()))
          : SSL_CTX_load_verify_locations(context.get(), options.cafile.c_str(), nullptr) == 1;
  if (!trusted) return MOSQ_ERR_TLS;
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context.get(), VerifyWithHostName, nullptr);
  if (!options.cert.empty() &&
      (SSL_CTX_use_certificate_chain_file(context.get(), options.cert.c_str()) != 1 ||
       SSL_CTX_use_PrivateKey_file(context.get(), options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
       SSL_CTX_check_private_key(context.get()) != 1)) {
    return MOSQ_ERR_TLS;
  }
  int rc = mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
  // libmosquitto takes a reference of its own.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, context.get());
  return rc;
}

SocketTurn ServeSocket(mosquitto* client, os::StopDescriptor stops, bool waiting,
                       std::int64_t timeoutMs) {
  SocketTurn turn;
  WSAPOLLFD fds[2] = {{static_cast<SOCKET>(stops), POLLIN, 0}, {INVALID_SOCKET, 0, 0}};
  // libmosquitto hands its SOCKET out as an int, -1 for none; Windows keeps
  // a handle's value below 2^31, so one that is there fits.
  turn.socket = waiting ? -1 : mosquitto_socket(client);
  SSL* handshake = turn.socket >= 0 ? Handshake(client) : nullptr;
  if (turn.socket >= 0) {
    const bool write =
        handshake != nullptr ? SSL_want_write(handshake) != 0 : mosquitto_want_write(client);
    fds[1].fd = static_cast<SOCKET>(turn.socket);
    // WSAPoll takes no flag but these; it tells a peer's close as POLLHUP.
    fds[1].events = static_cast<short>(POLLIN | (write ? POLLOUT : 0));
  }
  const int ready = WSAPoll(fds, turn.socket >= 0 ? 2 : 1,
                            static_cast<INT>(std::max<std::int64_t>(timeoutMs, 0)));
  if (ready == SOCKET_ERROR) {
    turn.failed = true;
    return turn;
  }
  turn.revents = fds[1].revents;
  const short drivesRead =
      static_cast<short>(POLLIN | POLLHUP | POLLERR | (handshake != nullptr ? POLLOUT : 0));
  DriveSocket(client, turn, (turn.revents & drivesRead) != 0, (turn.revents & POLLOUT) != 0,
              handshake != nullptr);
  if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    turn.request = os::TakeStopRequest(stops);
    turn.signalled = !turn.request.empty();
  }
  return turn;
}

}  // namespace chain
