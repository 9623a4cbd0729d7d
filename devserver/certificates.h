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

// A fresh self-signed CA (EC P-256, SHA-256), name-constrained to the loopback addresses (127.0.0.0/8, ::1) and
// localhost. Throws std::runtime_error when OpenSSL fails.
PemKeyPair generateCertificateAuthority(const std::string &commonName);

// Whether the CA carries that critical name constraint (a CA made by an earlier version does not). Throws
// std::runtime_error on unreadable input.
bool hasLoopbackNameConstraints(const std::string &caPem);

// A server certificate for IP:127.0.0.1 and DNS:localhost signed by the given CA. Throws std::runtime_error when
// the CA cannot be read or OpenSSL fails.
PemKeyPair issueLoopbackServerCertificate(const PemKeyPair &ca);
// A server certificate for the given subject alternative names ("IP:...,DNS:..."), signed by the CA.
PemKeyPair issueServerCertificate(const PemKeyPair &ca, const std::string &subjectAltNames);

// Both of the above in one call.
LoopbackCertificates generateLoopbackCertificates(const std::string &caCommonName);

// Seconds until the PEM certificate expires (negative once expired). Throws std::runtime_error on unreadable input.
long long secondsUntilExpiry(const std::string &certificatePem);

} // namespace quorvane
