// A Test's browser or desktop section turned into the section of the compiled test that a run uses,
// once the test's parameters have their values; the checks that a compiled browser section must
// pass; and three value rules that the section checks share.
//
// A setting written as a reference takes its parameter's value, which must be a JSON string: a
// reference without format is the value, one with a format is the format with its first "{}"
// replaced by the value. A setting that cannot be resolved ends the conversion with
// "<setting>: parameter <name> has no value" (settings: startUrl, locale, timezone, cookie <name>,
// httpAuth.user, desktop.app, desktop.args.<index>); an `allowHosts` entry without a value is left
// out instead, and every other entry becomes its host.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/compiled_test.h"
#include "spec/objects/test.h"

namespace tav::spec {

// The values of a test's parameters, by name, as the parameter resolution settled them.
using ParamValues = std::map<std::string, json::Value>;

// The compiled section of a run: a browser or a desktop.
using TestTarget = std::variant<Browser, Desktop>;

// The text of `ref`, or nothing when it names a parameter without a string value.
std::optional<std::string> resolve_param_ref(const ParamRef& ref, const ParamValues& values);

// The compiled browser section. Cookies without `secure` are secure when the start URL begins with
// "https://"; without `path` their path is "/", without `sameSite` "Lax". An httpAuth without hosts
// answers the start URL's host. Viewport, colour scheme, geolocation and permissions carry over.
Result<Browser> resolve_browser(const TestBrowser& browser, const ParamValues& values);
Result<Desktop> resolve_desktop(const TestDesktop& desktop, const ParamValues& values);

// The section of `test` that a run uses; fails with "a test has either browser or desktop" unless
// exactly one is present, or with the resolution's message.
Result<TestTarget> build_test_target(const Test& test, const ParamValues& values);

// Every problem of a compiled browser section (none: it is sound), in this order: the locale, the
// time zone, each cookie's value and domain, the httpAuth user and hosts. Cookie domains and
// httpAuth hosts must be among the allowed hosts and the start URL's host.
std::vector<std::string> check_resolved_browser(const Browser& browser);

// The parameters that the browser or desktop section of `test` refers to.
std::set<std::string> collect_test_param_uses(const Test& test);

// Whether `host` is among `patterns`: both without white space around them and trailing dots, and
// compared without ASCII case; "*.x" stands for every host ending in ".x" (not x itself). An empty
// host matches nothing, and empty patterns are skipped.
bool host_matches_allow_list(std::span<const std::string> patterns, std::string_view host);

// At most 35 bytes cut by "-" into subtags: the first 2, 3 or 5 to 8 ASCII letters, the others 1 to
// 8 ASCII letters or digits ("en-US", "de-CH-1996", "zh-Hant-TW").
bool is_language_tag(std::string_view text);

// Whether the system's tz database knows the zone under its IANA name (links included: "UTC",
// "Europe/Berlin"); never for "localtime", an empty text, one beginning with "/" or one holding "..",
// which are not looked up.
bool is_known_time_zone(std::string_view text);

}  // namespace tav::spec
