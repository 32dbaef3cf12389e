#include "agent/client_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

namespace agent {
namespace {

constexpr std::string_view Prefix = "tablica-agent-";
// The digest is keyed, not a hash of the password: whoever reads the id in
// the broker's logs has no plain password hash to look up.
constexpr std::string_view Label = "tablica-agent client id ";
// 128 bits: past guessing, and the id stays short (at most 111 characters).
constexpr unsigned int SuffixBytes = 16;

}  // namespace

std::string ClientIdOf(std::string_view shop) { return std::string(Prefix) + std::string(shop); }

std::string ClientIdOf(std::string_view shop, std::string_view password) {
  const std::string message = std::string(Label) + std::string(shop);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  const char* key = password.empty() ? "" : password.data();
  if (HMAC(EVP_sha256(), key, static_cast<int>(password.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
           &length) == nullptr ||
      length < SuffixBytes) {
    return {};
  }
  constexpr std::string_view Hex = "0123456789abcdef";
  std::string id = ClientIdOf(shop) + "-";
  for (unsigned int i = 0; i < SuffixBytes; ++i) {
    id += Hex[digest[i] >> 4];
    id += Hex[digest[i] & 0x0F];
  }
  return id;
}

}  // namespace agent
