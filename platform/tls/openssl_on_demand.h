// OpenSSL, loaded on first use. The program is not linked with libssl and
// libcrypto: it calls them through functions of the same names
// (openssl_functions.inc), each of which finds its namesake in libssl.so.3
// (and the libcrypto.so.3 it loads) on its first call. A service that never
// speaks TLS never maps either library.
//
// LoadOpenSsl loads them and finds every function the program uses, once per
// process; what a TLS user calls first, so that a missing or unfit library is
// an error it can report. A call made while the libraries cannot be loaded
// ends the process with the reason on standard error. Thread-safe.
#pragma once

#include "platform/core/error.h"

namespace tls {

// No error once libssl.so.3 is loaded with every function the program uses;
// else what is wrong ("libssl.so.3: cannot open shared object file: No such
// file or directory", "libssl.so.3 has no SSL_new of version OPENSSL_3.0.0").
core::Error LoadOpenSsl();

}  // namespace tls
