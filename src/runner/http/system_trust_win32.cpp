// The system's "ROOT" (trusted roots) and "CA" (intermediate authorities) stores of the machine and
// the user, copied into OpenSSL's store certificate by certificate. A certificate OpenSSL cannot
// read (or one the store already holds) is passed over.
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "platform/win32/error.h"
#include "runner/http/system_trust.h"

namespace tav::runner::http {

Result<void> load_system_trust(boost::asio::ssl::context& context) {
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  int added = 0;
  DWORD first_failure = ERROR_SUCCESS;
  for (const wchar_t* name : {L"ROOT", L"CA"}) {
    const HCERTSTORE system = ::CertOpenSystemStoreW(0, name);
    if (system == nullptr) {
      if (first_failure == ERROR_SUCCESS) first_failure = ::GetLastError();
      continue;
    }
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(system, certificate)) != nullptr) {
      const unsigned char* bytes = certificate->pbCertEncoded;
      X509* parsed = d2i_X509(nullptr, &bytes, static_cast<long>(certificate->cbCertEncoded));
      if (parsed == nullptr) continue;
      if (X509_STORE_add_cert(store, parsed) == 1) ++added;
      X509_free(parsed);
    }
    ::CertCloseStore(system, 0);
  }
  // Duplicates and unreadable certificates leave their errors in OpenSSL's queue.
  ERR_clear_error();
  if (added == 0 && first_failure != ERROR_SUCCESS) return Error(platform::win32::error_text(first_failure));
  return ok();
}

}  // namespace tav::runner::http
