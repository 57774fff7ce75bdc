/*
 * Registers OpenSSL's default verify paths on the context and returns a failure as its error text.
 */
#include "runner/http/system_trust.h"

namespace tav::runner::http {

Result<void> load_system_trust(boost::asio::ssl::context& context) {
  boost::system::error_code error;
  context.set_default_verify_paths(error);
  if (error) return Error(error.message());
  return ok();
}

}  // namespace tav::runner::http
