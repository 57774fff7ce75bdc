// The certificate authorities that the system trusts, loaded into a TLS client context: the
// server client and the HTTP request steps trust what the machine trusts. On Linux that is
// OpenSSL's default places (Debian's ca-certificates); on Windows the system's "ROOT" and "CA"
// certificate stores, which OpenSSL does not read by itself.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "base/error.h"

namespace tav::runner::http {

// Adds the system's trusted certificates to `context`'s store. Fails with the system's or the TLS
// library's text when none can be read.
Result<void> load_system_trust(boost::asio::ssl::context& context);

}  // namespace tav::runner::http
