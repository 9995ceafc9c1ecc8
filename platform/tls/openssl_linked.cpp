// LoadOpenSsl for a program linked with OpenSSL's static archives: there is
// nothing to load.
#include "platform/tls/openssl_on_demand.h"

namespace tls {

core::Error LoadOpenSsl() { return {}; }

}  // namespace tls
