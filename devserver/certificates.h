#pragma once

// Certificates for HTTPS on loopback: a private CA and a server certificate it signs, valid for 127.0.0.1 and
// localhost. Shared by the development backend and the in-process fake backend of the tests.

#include <string>

namespace quorvane {

struct PemKeyPair
{
    std::string certificatePem;
    std::string privateKeyPem;
};

struct LoopbackCertificates
{
    PemKeyPair ca;
    PemKeyPair server;
};

// A fresh self-signed CA (EC P-256, SHA-256). Throws std::runtime_error when OpenSSL fails.
PemKeyPair generateCertificateAuthority(const std::string &commonName);

// A server certificate for IP:127.0.0.1 and DNS:localhost signed by the given CA. Throws std::runtime_error when
// the CA cannot be read or OpenSSL fails.
PemKeyPair issueLoopbackServerCertificate(const PemKeyPair &ca);

// Both of the above in one call.
LoopbackCertificates generateLoopbackCertificates(const std::string &caCommonName);

// Seconds until the PEM certificate expires (negative once expired). Throws std::runtime_error on unreadable input.
long long secondsUntilExpiry(const std::string &certificatePem);

} // namespace quorvane
