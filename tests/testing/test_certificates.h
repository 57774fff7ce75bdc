// A test certificate authority and a server certificate it signed, made fresh with OpenSSL, for
// TLS servers on loopback in tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

namespace tav::testing {

// Builds a throwaway chain of two P-256 key pairs: a self-signed authority, then a server
// certificate signed with the authority's key. Each certificate gets its fields, issuer and
// extensions first and its signature last. The results leave as PEM text, so the OpenSSL objects
// are freed before the call returns, and the authority's private key is not handed out.
struct TestCertificates {
  std::string ca_pem;
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key
};

namespace certificates_internal {

inline std::string pem_of(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own buffer, so the bytes are copied before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

inline std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

inline X509* new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  X509* certificate = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Valid from an hour ago, which tolerates a small clock difference, until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return certificate;
}

inline void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

}  // namespace certificates_internal

// `alt_names` are subject alternative names as OpenSSL writes them ("DNS:localhost",
// "IP:127.0.0.1"); the first one's value is also the common name.
inline TestCertificates make_test_certificates(const std::vector<std::string>& alt_names) {
  namespace internal = certificates_internal;
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  X509* ca = internal::new_certificate(ca_key, "tavolin test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  internal::add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  internal::add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The signature covers the fields and extensions, so any change to them belongs above this line.
  X509_sign(ca, ca_key, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  // `alt_names` must hold at least one name.
  const std::string& first = alt_names.front();
  // "DNS:localhost" gives "localhost"; without a colon, npos + 1 wraps to 0 and the whole text is
  // used.
  X509* certificate = internal::new_certificate(key, first.substr(first.find(':') + 1), 2);
  // A verifier finds the authority by this name, so it must equal the authority's subject.
  X509_set_issuer_name(certificate, X509_get_subject_name(ca));
  std::string names;
  for (const std::string& name : alt_names) names += (names.empty() ? "" : ",") + name;
  internal::add_extension(certificate, ca, NID_subject_alt_name, names);
  internal::add_extension(certificate, ca, NID_ext_key_usage, "serverAuth");
  X509_sign(certificate, ca_key, EVP_sha256());

  TestCertificates made{internal::pem_of(ca), internal::pem_of(certificate), internal::pem_of(key)};
  X509_free(certificate);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return made;
}

}  // namespace tav::testing
