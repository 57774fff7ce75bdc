/*
 * Translates cookies in both directions: what the browser reports becomes a script's record, and a
 * test's cookie becomes parameters for the browser. Reading tolerates missing or odd members by
 * falling back to empty, false or null. Writing ties each cookie either to a URL or to a domain,
 * never to both.
 */
#include "runner/page/cookies.h"

#include <cmath>
#include <limits>

#include <boost/asio/ip/address.hpp>

#include "base/json/members.h"
#include "base/json/value.h"
#include "base/url/url.h"

namespace tav::runner::page {
namespace {

// A literal IPv4 or IPv6 address (no zone index), read the same way on every system.
bool is_ip_address(const std::string& text) {
  // Refused before parsing, as the address parser may accept a zone index such as "fe80::1%1".
  if (text.find('%') != std::string::npos) return false;
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(text, error);
  return !error;
}

}  // namespace

json::Value cookie_record(const json::Value& cookie, const api::SecretMask& secrets) {
  json::Value record{{"name", json::text_or_empty(cookie, "name")},
                     {"domain", json::text_or_empty(cookie, "domain")},
                     {"path", json::text_or_empty(cookie, "path")},
                     {"httpOnly", json::is_true_member(cookie, "httpOnly")},
                     {"secure", json::is_true_member(cookie, "secure")},
                     {"expires", nullptr},
                     {"sameSite", nullptr}};
  const bool session = json::is_true_member(cookie, "session");
  // The session flag wins over any expiry; zero, a negative number and NaN all fail the comparison
  // and leave null.
  if (const auto expires = json::number_member(cookie, "expires"); !session && expires && *expires > 0) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const double whole = std::floor(*expires);
    // 1700000000.9 becomes 1700000000. As a double, kMax rounds up to 2^63, which no int64 holds,
    // so the test is >= and the cast only sees values that fit.
    record["expires"] = whole >= static_cast<double>(kMax) ? kMax : static_cast<std::int64_t>(whole);
  }
  // An absent member equals none of the three names, so the dereference below always has a text.
  if (const auto same_site = json::optional_text(cookie, "sameSite");
      same_site == "Lax" || same_site == "None" || same_site == "Strict") {
    record["sameSite"] = *same_site;
  }
  if (!record["httpOnly"].get<bool>()) record["value"] = secrets.mask(json::text_or_empty(cookie, "value"));
  return record;
}

std::string cookie_url(std::string_view start_url) {
  const auto parsed = url::parse(start_url);
  if (!parsed) return std::string(start_url);
  return parsed.value().origin();
}

json::Value cookie_params(const spec::Cookie& cookie, std::string_view start_url) {
  json::Value params{{"name", cookie.name},          {"value", cookie.value},
                     {"path", cookie.path},          {"secure", cookie.secure},
                     {"httpOnly", cookie.http_only}, {"sameSite", cookie.same_site}};
  if (!cookie.domain) {
    params["url"] = cookie_url(start_url);
    return params;
  }
  std::string domain = *cookie.domain;
  domain.erase(
      0, domain.find_first_not_of('.') == std::string::npos ? domain.size() : domain.find_first_not_of('.'));
  params["domain"] = is_ip_address(domain) ? domain : "." + domain;
  return params;
}

}  // namespace tav::runner::page
