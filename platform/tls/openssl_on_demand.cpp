#include "platform/tls/openssl_on_demand.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <openssl/bio.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Asio's context calls functions OpenSSL 3 declares deprecated; their
// definitions here name them too.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tls {
namespace {

constexpr const char* kLibrary = "libssl.so.3";
constexpr const char* kVersion = "OPENSSL_3.0.0";  // the symbol version the headers' functions carry

constexpr const char* kFunctions[] = {
#define QS_OPENSSL(ret, name, params, args) #name,
#include "platform/tls/openssl_functions.inc"
#undef QS_OPENSSL
};

struct Library {
  std::once_flag once;
  void* handle = nullptr;
  std::string error;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

void Load(Library& library) {
  // Never closed: the functions found stay in use to the end.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    library.error = why ? why : std::string(kLibrary) + " cannot be loaded";
    return;
  }
  // libcrypto is among what libssl needs, so its functions are found
  // through libssl's handle too.
  for (const char* name : kFunctions) {
    if (dlvsym(handle, name, kVersion) == nullptr) {
      library.error = std::string(kLibrary) + " has no " + name + " of version " + kVersion;
      return;
    }
  }
  library.handle = handle;
}

}  // namespace

core::Error LoadOpenSsl() {
  Library& library = TheLibrary();
  std::call_once(library.once, [&] { Load(library); });
  return library.handle ? core::Error() : core::Error::New(library.error);
}

namespace detail {

// The function `name` of the loaded libraries; ends the process when they
// cannot be loaded (a TLS user checks LoadOpenSsl first).
void* OpenSslFunction(const char* name) {
  if (core::Error err = LoadOpenSsl()) {
    const std::string text = "OpenSSL is not available: " + err.message() + "\n";
    (void)!::write(2, text.data(), text.size());
    std::abort();
  }
  return dlvsym(TheLibrary().handle, name, kVersion);
}

}  // namespace detail
}  // namespace tls

// Each function finds its namesake on its first call and calls it.
#define QS_OPENSSL(ret, name, params, args)                                                   \
  extern "C" ret name params {                                                                \
    static const auto real = reinterpret_cast<decltype(&::name)>(tls::detail::OpenSslFunction(#name)); \
    return real args;                                                                         \
  }
#include "platform/tls/openssl_functions.inc"
#undef QS_OPENSSL
