#pragma once
// The files a program of the chain logs in with, read before it opens the
// board or the network, so that a bad one stops it at once with its name
// and reason rather than as a failed connection retried for ever.
#include <string>

#include "chain/connection.h"

namespace chain {

struct LoginFiles {
  std::string password;    // the password file's first line
  std::string commonName;  // the client certificate's first CN; empty without one
  std::string problem;     // non-empty: a file is bad, named by its option
};

// The CA, the client certificate and its key (PEM, no pass phrase, the key
// the certificate's), and the password file, each as LoadFile reads files.
LoginFiles ReadLoginFiles(const Connection& connection);

}  // namespace chain
