/*
 * Asks the page for the URL's cookies over DevTools, then combines that answer with the Cookie
 * value already in the headers.
 */
#include "runner/http/page_cookies.h"

#include <optional>
#include <string_view>

#include "runner/api/cookie_header.h"

namespace tav::runner::http {

namespace http = boost::beast::http;

boost::asio::awaitable<api::StepResult<void>> add_page_cookies(const page::Page& page, url::Url url,
                                                               http::fields& headers) {
  TAV_CO_TRY(auto answer,
             co_await page::page_call(page, "Network.getCookies", api::cookies_command_params(url.href())));
  std::optional<std::string_view> own_cookie;
  if (const auto own = headers.find(http::field::cookie); own != headers.end()) {
    own_cookie = std::string_view(own->value().data(), own->value().size());
  }
  // `own_cookie` points into `headers`, so the value is built before `set` replaces that field;
  // without a value the headers stay unchanged.
  if (auto value = api::cookie_header_value(answer, own_cookie)) headers.set(http::field::cookie, *value);
  co_return ok();
}

}  // namespace tav::runner::http
