#pragma once

namespace orvane::platform::http {

// The certificate bundle named by SSL_CERT_FILE, the variable OpenSSL programs read, or null to
// keep the system's roots. libcurl's own default bundle would otherwise ignore it.
const char* certificate_file_override();

}  // namespace orvane::platform::http
