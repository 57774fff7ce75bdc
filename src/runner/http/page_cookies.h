// The cookies of the run's browser page on an HTTP request step that asks for them (its option
// `cookies` true): called once per hop, the first request and every redirect followed, after the
// hop's own headers are in place and its URL is admitted by the host guard.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>

#include "base/url/url.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"

namespace tav::runner::http {

// Asks the page which cookies apply to `url` and, when any do, sets the hop's one Cookie header
// (see `cookie_header_value`). A failed DevTools call is the page's "browser: …" error, and the hop
// must not be sent: a request without the cookies it asked for would test something else.
// `page` and `headers` must outlive the wait; the URL is kept by the call itself.
boost::asio::awaitable<api::StepResult<void>> add_page_cookies(const page::Page& page, url::Url url,
                                                               boost::beast::http::fields& headers);

}  // namespace tav::runner::http
