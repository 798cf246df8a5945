/*
 * Looks up a certificate bundle path in the environment, afresh on each call.
 */
#include "platform/http/tls_roots.hpp"

#include <cstdlib>

namespace orvane::platform::http {

const char* certificate_file_override() {
  const char* file = std::getenv("SSL_CERT_FILE");
  // An empty value counts as unset.
  return file != nullptr && *file != '\0' ? file : nullptr;
}

}  // namespace orvane::platform::http
