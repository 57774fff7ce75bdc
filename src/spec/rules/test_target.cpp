#include "spec/rules/test_target.h"

#include <fmt/core.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "spec/rules/test_sections.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxLanguageTagBytes = 35;
constexpr std::string_view kTimeZoneNames[] = {
#include "time_zone_names.inc"
};
static_assert(std::ranges::is_sorted(kTimeZoneNames), "the zone names are looked up by binary search");

Result<std::string> resolve_setting(const ParamRef& ref, const ParamValues& values, std::string_view label) {
  if (auto text = resolve_param_ref(ref, values)) return std::move(*text);
  return make_error("{}: parameter {} has no value", label, ref.reference().param);
}

// The hosts of the entries that resolve; the others are left out.
std::vector<std::string> resolve_allow_hosts(const std::vector<ParamRef>& hosts, const ParamValues& values) {
  std::vector<std::string> resolved;
  for (const ParamRef& host : hosts) {
    if (auto text = resolve_param_ref(host, values)) resolved.emplace_back(url_host_part(*text));
  }
  return resolved;
}

// `text` without white space at both ends and trailing dots, ASCII letters lowered.
std::string prepare_host(std::string_view text) {
  text = text::trim_white_space(text);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  std::string host(text);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return host;
}

bool target_is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void add_reference(std::set<std::string>& names, const ParamRef& ref) {
  if (!ref.is_literal()) names.insert(ref.reference().param);
}

}  // namespace

std::optional<std::string> resolve_param_ref(const ParamRef& ref, const ParamValues& values) {
  if (ref.is_literal()) return ref.text();
  const ParamReference& reference = ref.reference();
  const auto found = values.find(reference.param);
  if (found == values.end() || !found->second.is_string()) return std::nullopt;
  const auto& value = found->second.get_ref<const std::string&>();
  if (!reference.format) return value;
  std::string result = *reference.format;
  if (const std::size_t at = result.find("{}"); at != std::string::npos) result.replace(at, 2, value);
  return result;
}

Result<Browser> resolve_browser(const TestBrowser& browser, const ParamValues& values) {
  Browser result;
  TAV_TRY(result.start_url, resolve_setting(browser.start_url, values, "startUrl"));
  result.allow_hosts = resolve_allow_hosts(browser.allow_hosts, values);
  if (browser.locale) {
    TAV_TRY(result.locale, resolve_setting(*browser.locale, values, "locale"));
  }
  if (browser.timezone) {
    TAV_TRY(result.timezone, resolve_setting(*browser.timezone, values, "timezone"));
  }
  const bool secure_start = result.start_url.size() > 7 && result.start_url.starts_with("https://");
  for (const TestCookie& cookie : browser.cookies) {
    Cookie compiled{.name = cookie.name,
                    .domain = cookie.domain,
                    .path = cookie.path.value_or("/"),
                    .secure = cookie.secure.value_or(secure_start),
                    .http_only = cookie.http_only,
                    .same_site = cookie.same_site.value_or("Lax")};
    TAV_TRY(compiled.value, resolve_setting(cookie.value, values, fmt::format("cookie {}", cookie.name)));
    result.cookies.push_back(std::move(compiled));
  }
  if (browser.http_auth) {
    HttpAuth auth{.password = browser.http_auth->password, .hosts = browser.http_auth->hosts};
    TAV_TRY(auth.user, resolve_setting(browser.http_auth->user, values, "httpAuth.user"));
    if (auth.hosts.empty()) auth.hosts.emplace_back(url_host_part(result.start_url));
    result.http_auth = std::move(auth);
  }
  result.viewport = browser.viewport;
  result.color_scheme = browser.color_scheme;
  result.geolocation = browser.geolocation;
  result.permissions = browser.permissions;
  return result;
}

Result<Desktop> resolve_desktop(const TestDesktop& desktop, const ParamValues& values) {
  Desktop result;
  TAV_TRY(result.app, resolve_setting(desktop.app, values, "desktop.app"));
  for (std::size_t index = 0; index < desktop.args.size(); ++index) {
    TAV_TRY(std::string arg,
            resolve_setting(desktop.args[index], values, fmt::format("desktop.args.{}", index)));
    result.args.push_back(std::move(arg));
  }
  result.allow_hosts = resolve_allow_hosts(desktop.allow_hosts, values);
  return result;
}

Result<TestTarget> build_test_target(const Test& test, const ParamValues& values) {
  if (test.browser.has_value() == test.desktop.has_value())
    return Error("a test has either browser or desktop");
  if (test.browser) {
    TAV_TRY(Browser browser, resolve_browser(*test.browser, values));
    return TestTarget{std::move(browser)};
  }
  TAV_TRY(Desktop desktop, resolve_desktop(*test.desktop, values));
  return TestTarget{std::move(desktop)};
}

std::vector<std::string> check_resolved_browser(const Browser& browser) {
  std::vector<std::string> problems;
  if (browser.locale && !is_language_tag(*browser.locale)) {
    problems.push_back(fmt::format("locale {} is not a BCP 47 language tag", text::quoted(*browser.locale)));
  }
  if (browser.timezone && !is_known_time_zone(*browser.timezone)) {
    problems.push_back(
        fmt::format("timezone {} is not a time zone of the tz database", text::quoted(*browser.timezone)));
  }
  std::vector<std::string> hosts = browser.allow_hosts;
  hosts.emplace_back(url_host_part(browser.start_url));
  for (const Cookie& cookie : browser.cookies) {
    if (!is_cookie_value(cookie.value)) {
      problems.push_back(
          fmt::format("cookie {}: the value has characters a cookie cannot carry (space, quote, comma, "
                      "semicolon, backslash, "
                      "control)",
                      cookie.name));
    }
    if (cookie.domain) {
      const std::string_view domain(*cookie.domain);
      const std::string_view host = domain.substr(std::min(domain.find_first_not_of('.'), domain.size()));
      if (!host_matches_allow_list(hosts, host)) {
        problems.push_back(fmt::format("cookie {}: domain {} is outside allowHosts", cookie.name, domain));
      }
    }
  }
  if (browser.http_auth) {
    const std::string& user = browser.http_auth->user;
    if (user.empty() || user.find(':') != std::string::npos || has_control_char(user)) {
      problems.emplace_back("httpAuth.user is empty or has a colon or control character");
    }
    for (const std::string& host : browser.http_auth->hosts) {
      if (!host_matches_allow_list(hosts, host)) {
        problems.push_back(fmt::format("httpAuth.hosts: {} is outside allowHosts", host));
      }
    }
  }
  return problems;
}

std::set<std::string> collect_test_param_uses(const Test& test) {
  std::set<std::string> names;
  if (test.browser) {
    const TestBrowser& browser = *test.browser;
    add_reference(names, browser.start_url);
    for (const ParamRef& host : browser.allow_hosts) add_reference(names, host);
    if (browser.locale) add_reference(names, *browser.locale);
    if (browser.timezone) add_reference(names, *browser.timezone);
    for (const TestCookie& cookie : browser.cookies) add_reference(names, cookie.value);
    if (browser.http_auth) add_reference(names, browser.http_auth->user);
  }
  if (test.desktop) {
    add_reference(names, test.desktop->app);
    for (const ParamRef& arg : test.desktop->args) add_reference(names, arg);
    for (const ParamRef& host : test.desktop->allow_hosts) add_reference(names, host);
  }
  return names;
}

bool host_matches_allow_list(std::span<const std::string> patterns, std::string_view host) {
  const std::string prepared_host = prepare_host(host);
  if (prepared_host.empty()) return false;
  for (const std::string& pattern : patterns) {
    const std::string prepared = prepare_host(pattern);
    if (prepared.empty()) continue;
    if (prepared.size() >= 2 && prepared.starts_with("*.")) {
      if (prepared_host.ends_with(std::string_view(prepared).substr(1))) return true;
    } else if (prepared == prepared_host) {
      return true;
    }
  }
  return false;
}

bool is_language_tag(std::string_view text) {
  if (text.size() > kMaxLanguageTagBytes) return false;
  const std::vector<std::string_view> subtags = split_text(text, '-');
  const std::string_view primary = subtags.front();
  const std::size_t size = primary.size();
  if (!(size == 2 || size == 3 || (size >= 5 && size <= 8))) return false;
  if (!std::all_of(primary.begin(), primary.end(), target_is_ascii_letter)) return false;
  return std::all_of(subtags.begin() + 1, subtags.end(), [](std::string_view subtag) {
    return !subtag.empty() && subtag.size() <= 8 && std::all_of(subtag.begin(), subtag.end(), [](char c) {
      return target_is_ascii_letter(c) || (c >= '0' && c <= '9');
    });
  });
}

bool is_known_time_zone(std::string_view text) {
  // The names of the IANA database's zones and links, compiled in. "localtime" and "posixrules"
  // are files of a system's zone folder, not zones: the first is the host's own setting, which
  // would make one document mean different times on different hosts.
  return std::ranges::binary_search(kTimeZoneNames, text);
}

}  // namespace tav::spec
