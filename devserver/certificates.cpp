/*
 * Creates X.509 certificates with OpenSSL and converts them to and from PEM text. Both the CA and
 * the server path make a key, fill a bare certificate through newCertificate(), set the issuer,
 * add extensions and sign last, because the signature covers everything before it. The CA travels
 * between calls as PEM and is parsed again on each use, so the functions share no state of their
 * own. OpenSSL failures become exceptions in fail(), and the Owned pointers release what was built
 * so far.
 */
#include "devserver/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace quorvane {

namespace {

// One overload per OpenSSL type lets a single deleter serve each Owned<T>. Wrapping another type
// needs its free function added here.
struct Free
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};

template<typename T> using Owned = std::unique_ptr<T, Free>;

constexpr long long kDay = 24 * 60 * 60;
// 3,650 days, or 315,360,000 seconds, which still fits the `long` that newCertificate() casts to,
// even where that has 32 bits.
constexpr long long kCaLifetime = 10 * 365 * kDay;
constexpr long long kServerLifetime = 825 * kDay;
constexpr const char *kLoopbackNameConstraints = "critical,permitted;IP:127.0.0.0/255.0.0.0,"
                                                 "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,"
                                                 "permitted;DNS:localhost";

// Reports the oldest queued OpenSSL error, then empties the queue so that a later failure does not
// pick up a stale one.
[[noreturn]] void fail(const char *what)
{
    std::string message = std::string("certificate generation failed: ") + what;
    if (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        message += std::string(" (") + text + ")";
    }
    ERR_clear_error();
    throw std::runtime_error(message);
}

// OpenSSL signals failure with 0 and, in some functions, a negative number, so only positive
// results pass.
void check(int ok, const char *what)
{
    if (ok <= 0)
        fail(what);
}

Owned<EVP_PKEY> newKey()
{
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key)
        fail("EVP_EC_gen");
    return key;
}

// Uses 16 random bytes, most significant first. The two masks bring the first byte into 0x01 to
// 0x7f: 0xff becomes 0x7f, and 0x80 becomes 0x00 and then 0x01, so no leading zero byte shortens
// the number.
void setRandomSerial(X509 *cert)
{
    unsigned char bytes[16];
    check(RAND_bytes(bytes, sizeof bytes), "RAND_bytes");
    bytes[0] &= 0x7f; // keep the serial positive
    bytes[0] |= 0x01; // and of full length
    Owned<BIGNUM> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // Writes into the serial object the certificate already owns, so the returned pointer must not
    // be freed.
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)))
        fail("serial number");
}

void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL where "hash" and "keyid" values come from: the subject's public
    // key and the issuer's key identifier. The subject's key must therefore be set before this
    // runs.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext)
        fail(value);
    // The certificate stores its own copy, so `ext` is still freed here; -1 appends at the end.
    check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// Returns an unsigned certificate without an issuer. The caller must set the issuer, add
// extensions and then sign; the key passed in is the subject's, not the signer's.
Owned<X509> newCertificate(EVP_PKEY *key, const std::string &commonName, long long lifetime)
{
    Owned<X509> cert(X509_new());
    if (!cert)
        fail("X509_new");
    // Versions are numbered from zero, and extensions require v3.
    check(X509_set_version(cert.get(), 2), "X509_set_version"); // v3
    setRandomSerial(cert.get());
    // A day of slack before "now" so that a clock a little behind still accepts the certificate.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(lifetime)))
        fail("validity");
    check(X509_set_pubkey(cert.get(), key), "X509_set_pubkey");
    // This name belongs to the certificate and is edited in place, so it needs no free and no
    // setter call.
    X509_NAME *name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(
              name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Quorvane"), -1, -1, 0),
        "subject O");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0),
        "subject CN");
    return cert;
}

std::string bioText(BIO *bio)
{
    // `data` will point into the BIO's own buffer, which has no terminating null, so the text is
    // copied by length while the BIO is alive.
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string certificatePem(X509 *cert)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(bio ? PEM_write_bio_X509(bio.get(), cert) : 0, "PEM_write_bio_X509");
    return bioText(bio.get());
}

std::string privateKeyPem(EVP_PKEY *key)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // With no cipher and no password the key is written unencrypted; protecting the text is up to
    // the caller.
    check(bio ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) : 0,
        "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

Owned<BIO> readBio(const std::string &pem)
{
    // The BIO reads the string's memory without copying it, so `pem` must outlive the BIO.
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        fail("BIO_new_mem_buf");
    return bio;
}

Owned<X509> readCertificate(const std::string &pem)
{
    Owned<BIO> bio = readBio(pem);
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        fail("unreadable certificate");
    return cert;
}

Owned<EVP_PKEY> readPrivateKey(const std::string &pem)
{
    Owned<BIO> bio = readBio(pem);
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail("unreadable private key");
    return key;
}

} // namespace

PemKeyPair generateCertificateAuthority(const std::string &commonName)
{
    Owned<EVP_PKEY> key = newKey();
    Owned<X509> cert = newCertificate(key.get(), commonName, kCaLifetime);
    // Self-signed: the issuer is the certificate's own subject.
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())), "issuer");
    // A path length of 0 lets this CA sign end certificates but no further CA beneath it.
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Whoever trusts this CA trusts it for the loopback addresses and localhost only: a certificate it signs for any
    // other name fails verification, so a leaked CA key cannot impersonate a real host to a development build.
    addExtension(cert.get(), cert.get(), NID_name_constraints, kLoopbackNameConstraints);
    // Must come before the authority key identifier, which is read from the issuer, here this same
    // certificate.
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()), "X509_sign");
    return { certificatePem(cert.get()), privateKeyPem(key.get()) };
}

bool hasLoopbackNameConstraints(const std::string &caPem)
{
    Owned<X509> cert = readCertificate(caPem);
    int critical = 0;
    auto *constraints
        = static_cast<NAME_CONSTRAINTS *>(X509_get_ext_d2i(cert.get(), NID_name_constraints, &critical, nullptr));
    if (!constraints)
        return false;
    // Evaluated before the free below, as X509_get_ext_d2i() hands over a decoded object that the
    // caller owns. An absent extension has already returned false above.
    const bool permittedOnly = constraints->permittedSubtrees
        && sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees) > 0 && !constraints->excludedSubtrees;
    NAME_CONSTRAINTS_free(constraints);
    return permittedOnly && critical == 1;
}

PemKeyPair issueLoopbackServerCertificate(const PemKeyPair &ca)
{
    return issueServerCertificate(ca, "IP:127.0.0.1,DNS:localhost");
}

PemKeyPair issueServerCertificate(const PemKeyPair &ca, const std::string &subjectAltNames)
{
    Owned<X509> caCert = readCertificate(ca.certificatePem);
    Owned<EVP_PKEY> caKey = readPrivateKey(ca.privateKeyPem);
    // Signing with an unrelated key would still succeed, but clients could not verify the result
    // against the CA certificate.
    if (X509_check_private_key(caCert.get(), caKey.get()) != 1)
        fail("the CA key does not match the CA certificate");

    Owned<EVP_PKEY> key = newKey();
    // The common name stays "localhost" whatever `subjectAltNames` holds; the names to be served
    // go in that extension.
    Owned<X509> cert = newCertificate(key.get(), "localhost", kServerLifetime);
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get())), "issuer");
    addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), caCert.get(), NID_subject_alt_name, subjectAltNames.c_str());
    addExtension(cert.get(), caCert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always");
    // Signed with the CA's key, while the returned pair carries the new server key.
    check(X509_sign(cert.get(), caKey.get(), EVP_sha256()), "X509_sign");
    return { certificatePem(cert.get()), privateKeyPem(key.get()) };
}

LoopbackCertificates generateLoopbackCertificates(const std::string &caCommonName)
{
    LoopbackCertificates result;
    result.ca = generateCertificateAuthority(caCommonName);
    result.server = issueLoopbackServerCertificate(result.ca);
    return result;
}

long long secondsUntilExpiry(const std::string &pem)
{
    Owned<X509> cert = readCertificate(pem);
    int days = 0;
    int seconds = 0;
    // A null start time means now. Days and seconds share a sign: 1 day and 3,600 seconds give
    // 90,000, and a certificate two hours past its end gives 0 days and -7,200 seconds.
    if (!ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert.get())))
        fail("ASN1_TIME_diff");
    return static_cast<long long>(days) * kDay + seconds;
}

} // namespace quorvane
