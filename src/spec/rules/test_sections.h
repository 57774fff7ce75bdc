// The rules of the browser and desktop sections of a Test (one of them runs, as the Test rules
// decide). Every finding's field lies under "spec.browser." or "spec.desktop.", list entries named
// by their index from 0 ("spec.browser.cookies.2.sameSite").
//
// Browser:
//   startUrl     "test.start_url": a literal begins with http:// or https://; a reference names a
//                string parameter and its format holds "{}"
//   allowHosts   "test.allow_hosts": a reference names a string parameter and has no format
//   settings     "test.browser": viewport.deviceScaleFactor 1 to 4; locale a BCP 47 tag; timezone
//                of the tz database; colorScheme light or dark; grantable permissions, each once;
//                geolocation in range and permitted; at most 50 cookies, each with a token name, a
//                value of cookie octets, a path from /, a sameSite of Strict, Lax or None (None
//                secure), a secure prefix when its name has one, a domain among the allowed hosts;
//                httpAuth with a usable user, a password naming an entry of secrets, host patterns
//                among the allowed hosts
// Desktop:
//   app          "test.app": a literal is not blank and has no NUL or line break
//   args         "test.desktop": a literal has no NUL
//   allowHosts   as for the browser
//
// The allowed hosts are known only when `startUrl` and every `allowHosts` entry are literal: then
// they are the entries' hosts and the start URL's host, and cookie domains and httpAuth hosts are
// compared with them. Likewise the start is secure only for a literal https:// start URL.
#pragma once

#include <string_view>

#include "spec/objects/test.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_test_browser(Validation& check, const Test& test, const TestBrowser& browser);
void check_test_desktop(Validation& check, const Test& test, const TestDesktop& desktop);

// At most 4096 bytes, each an RFC 6265 cookie octet (no space, double quote, comma, semicolon,
// backslash, control or non-ASCII byte); the empty value is one.
bool is_cookie_value(std::string_view text);

}  // namespace tav::spec
