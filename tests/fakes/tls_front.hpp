#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

// HTTPS in front of a loopback fake that speaks plain HTTP: TLS on 127.0.0.1 with the given
// certificate and key, each connection passed byte for byte to the fake's port. Tests trust the
// certificate's CA through SSL_CERT_FILE, so the client under test checks it as it would any.
class TlsFront {
 public:
  // `port` 0 takes an ephemeral one; a fixed one (443) serves a host mapped to 127.0.0.1.
  TlsFront(const std::filesystem::path& certificate, const std::filesystem::path& key,
           int backend_port, int port = 0);
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  ~TlsFront();

  int port() const;
  std::string base_url() const;  // "https://127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A CA and a certificate for 127.0.0.1 (and the given host names) signed by it, made with the
// openssl program in `dir`: ca.pem, server.pem and server.key.
void make_test_certificates(const std::filesystem::path& dir,
                            const std::vector<std::string>& host_names = {});

}  // namespace orvane::testing
