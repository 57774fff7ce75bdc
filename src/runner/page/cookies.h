// The browser's cookies and the runner's: the record a script gets for each cookie of its context,
// and the parameters under which a test's own cookies are set when its context opens. (The pair of
// an HTTP request's Cookie header is `cookie_pair` in runner/api/cookie_header.h.)
#pragma once

#include <string>
#include <string_view>

#include "base/json/input.h"
#include "runner/api/evidence_text.h"
#include "spec/objects/browser_section.h"

namespace tav::runner::page {

// The script's record of one cookie of the "Storage.getCookies" answer: domain, expires (whole
// seconds, or null for a session cookie or one without a positive expiry), httpOnly, name, path,
// sameSite ("Lax", "None", "Strict" or null), secure, and the value with the run's secrets masked,
// which an httpOnly cookie's record leaves out. Never fails.
json::Value cookie_record(const json::Value& cookie, const api::SecretMask& secrets);

// The URL under which a test cookie without a domain is set: the ASCII serialization of the start
// URL's origin ("null" for an opaque one), or the text itself when it is no URL.
std::string cookie_url(std::string_view start_url);

// One element of "Storage.setCookies": the cookie's own members, with "url" (from the start URL)
// when it has no domain, else its domain with one leading "." (none for an IP address).
json::Value cookie_params(const spec::Cookie& cookie, std::string_view start_url);

}  // namespace tav::runner::page
