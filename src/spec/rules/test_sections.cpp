/*
 * Checks the browser and desktop sections of a Test and reports findings through the Validation it
 * is given. check_test_browser looks at the start URL and the references in allowHosts first, then
 * builds a BrowserSettings, whose constructor works out the start's scheme and the allowed hosts
 * that the cookie and httpAuth checks of run() share. A setting may be literal text or a reference
 * to a test parameter; literals are judged here, while references go to check_param_ref or
 * check_text_setting of test_rules.h. Where a value is a parameter, host comparisons that depend
 * on it are left out.
 */
#include "spec/rules/test_sections.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "spec/rules/test_rules.h"
#include "spec/rules/test_target.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxCookies = 50;
constexpr std::size_t kMaxCookieValueBytes = 4096;
// The order shows in the message for an unknown permission, which joins this list.
constexpr std::array<std::string_view, 3> kGrantablePermissions = {"geolocation", "notifications",
                                                                   "clipboard-write"};
// Kept apart from the list above so that it gets a message with the reason instead of the general
// "is not one of".
constexpr std::string_view kRefusedPermission = "clipboard-read";
constexpr std::string_view kAllowHostsFormatMessage =
    "an allowHosts entry is a host or { param = \"<name>\" }, without format";

// Whether the start is secure; deferred when the start URL is a parameter, known only at run time.
enum class StartScheme { Https, Plain, Deferred };

// True only for a format that is present and lacks "{}"; a reference without a format passes.
bool lacks_placeholder(const std::optional<std::string>& format) {
  return format && format->find("{}") == std::string::npos;
}

// The token rule of HTTP: visible ASCII without separators. Space and control characters fall
// below 0x21. Bytes of 0x80 and up fail whether char is signed (they are negative) or unsigned
// (they are above 0x7E).
bool is_cookie_name(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c >= 0x21 && c <= 0x7E && kSeparators.find(c) == std::string_view::npos;
  });
}

// For settings whose literal text has been judged by the caller, so that check_text_setting has
// only references left to check.
bool accepts_any(std::string_view) { return true; }

bool is_in(std::string_view text, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The entries of `allowHosts` that are references: each names a string parameter and takes no format.
void check_allow_host_refs(Validation& check, const Test& test, const std::vector<ParamRef>& hosts,
                           std::string_view base) {
  // Shared by both sections, with `base` giving the path of the list. Literal entries are passed
  // over, and the index still counts them, so a finding points at the entry's place in the
  // document.
  for (std::size_t index = 0; index < hosts.size(); ++index) {
    if (hosts[index].is_literal()) continue;
    const std::string field = field_index(base, index);
    const ParamReference& reference = hosts[index].reference();
    check_param_ref(check, test, reference.param, field);
    if (reference.format) check.report("test.allow_hosts", field, std::string(kAllowHostsFormatMessage));
  }
}

void check_start_url(Validation& check, const Test& test, const ParamRef& start_url) {
  const std::string field = "spec.browser.startUrl";
  if (start_url.is_literal()) {
    const std::string& text = start_url.text();
    // The match is case-sensitive and looks at the prefix alone.
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
      check.report("test.start_url", field, "startUrl must be an http(s) URL");
    }
    return;
  }
  check_param_ref(check, test, start_url.reference().param, field);
  if (lacks_placeholder(start_url.reference().format)) {
    // This text does not pass through fmt, so its braces are single.
    check.report("test.start_url", field, "startUrl's format places the value at {}");
  }
}

// The rules of the browser settings, with the allowed hosts and the start's scheme worked out once.
class BrowserSettings {
 public:
  // The object keeps references to all three arguments, so they must outlive it.
  BrowserSettings(Validation& check, const Test& test, const TestBrowser& browser)
      : check_(check), test_(test), browser_(browser) {
    if (!browser.start_url.is_literal()) {
      scheme_ = StartScheme::Deferred;
    } else {
      const std::string& start = browser.start_url.text();
      scheme_ = start.size() > 7 && start.starts_with("https://") ? StartScheme::Https : StartScheme::Plain;
    }
    // One parameter among the hosts or as the start URL makes the full list unknown. The list then
    // stays unset, which is different from an empty list.
    const bool all_literal =
        browser.start_url.is_literal() && std::all_of(browser.allow_hosts.begin(), browser.allow_hosts.end(),
                                                      [](const ParamRef& host) { return host.is_literal(); });
    if (all_literal) {
      allowed_hosts_.emplace();
      for (const ParamRef& host : browser.allow_hosts)
        allowed_hosts_->emplace_back(url_host_part(host.text()));
      allowed_hosts_->emplace_back(url_host_part(browser.start_url.text()));
    }
  }

  void run() {
    check_viewport();
    if (browser_.locale) {
      check_text_setting(check_, test_, "locale", *browser_.locale, &is_language_tag,
                         "is not a BCP 47 language tag such as en-US or de-DE");
    }
    if (browser_.timezone) {
      check_text_setting(check_, test_, "timezone", *browser_.timezone, &is_known_time_zone,
                         "is not a time zone of the tz database such as UTC or Europe/Berlin");
    }
    if (browser_.color_scheme && *browser_.color_scheme != "dark" && *browser_.color_scheme != "light") {
      report("colorScheme", fmt::format("colorScheme {} is not \"light\" or \"dark\"",
                                        text::quoted(*browser_.color_scheme)));
    }
    check_permissions();
    check_geolocation();
    if (browser_.cookies.size() > kMaxCookies)
      report("cookies", fmt::format("at most {} cookies", kMaxCookies));
    for (std::size_t index = 0; index < browser_.cookies.size(); ++index) check_cookie(index);
    if (browser_.http_auth) check_http_auth(*browser_.http_auth);
  }

 private:
  // Takes a field relative to the section, such as "viewport.deviceScaleFactor", and adds
  // "spec.browser" itself. check_text_setting does the same, so both are given relative names.
  void report(std::string_view field, std::string message) {
    check_.report("test.browser", field_key("spec.browser", field), std::move(message));
  }

  // False when the list is unset: a host that can't be judged gives no finding.
  bool outside_allowed_hosts(std::string_view host) const {
    return allowed_hosts_ && !host_matches_allow_list(*allowed_hosts_, host);
  }

  void check_viewport() {
    if (!browser_.viewport || !browser_.viewport->device_scale_factor) return;
    const double factor = *browser_.viewport->device_scale_factor;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(factor >= 1.0 && factor <= 4.0)) {
      report("viewport.deviceScaleFactor", "viewport.deviceScaleFactor is 1 to 4");
    }
  }

  void check_permissions() {
    const std::vector<std::string>& permissions = browser_.permissions;
    for (std::size_t index = 0; index < permissions.size(); ++index) {
      const std::string& permission = permissions[index];
      const std::string field = field_index("permissions", index);
      if (is_in(permission, kGrantablePermissions)) {
        // Only the entries before this one are searched, so the first mention is never reported.
        // In "geolocation", "notifications", "geolocation" the finding is on index 2.
        const auto earlier = permissions.begin() + static_cast<std::ptrdiff_t>(index);
        if (std::find(permissions.begin(), earlier, permission) != earlier) {
          report(field, fmt::format("permission {} is listed twice", text::quoted(permission)));
        }
      } else if (permission == kRefusedPermission) {
        report(
            field,
            "permission \"clipboard-read\" is not granted: the runner's browser and its clipboard are shared "
            "by concurrent runs");
      } else {
        report(field, fmt::format("permission {} is not one of {}", text::quoted(permission),
                                  fmt::join(kGrantablePermissions, ", ")));
      }
    }
  }

  void check_geolocation() {
    if (!browser_.geolocation) return;
    const Geolocation& position = *browser_.geolocation;
    // Both ends are included, and NaN is outside every range.
    const auto within = [](double value, double low, double high) { return value >= low && value <= high; };
    const bool in_range = within(position.latitude, -90, 90) && within(position.longitude, -180, 180) &&
                          (!position.accuracy || within(*position.accuracy, 0, 100000));
    if (!in_range) {
      report(
          "geolocation",
          "geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to 100000 metres");
    }
    // Checked even when the position is out of range, so both findings can appear together.
    const std::vector<std::string>& permissions = browser_.permissions;
    if (std::find(permissions.begin(), permissions.end(), "geolocation") == permissions.end()) {
      report("geolocation", "geolocation needs \"geolocation\" in permissions");
    }
  }

  void check_cookie(std::size_t index) {
    const TestCookie& cookie = browser_.cookies[index];
    const std::string base = field_index("cookies", index);
    const std::string& name = cookie.name;
    if (!is_cookie_name(name)) {
      report(field_key(base, "name"),
             fmt::format("cookie name {} is not a token (letters, digits and !#$%&'*+-.^_`|~)",
                         text::quoted(name)));
    }
    check_text_setting(
        check_, test_, field_key(base, "value"), cookie.value, &is_cookie_value,
        "has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)");
    if (cookie.path && !cookie.path->starts_with('/')) {
      report(field_key(base, "path"), fmt::format("cookie {}: path starts with /", name));
    }
    if (cookie.same_site) check_same_site(cookie, field_key(base, "sameSite"));
    const bool prefixed = name.starts_with("__Secure-") || name.starts_with("__Host-");
    const bool insecure = cookie.secure ? !*cookie.secure : scheme_ == StartScheme::Plain;
    if (prefixed && insecure)
      report(field_key(base, "secure"), fmt::format("cookie {}: its prefix needs secure", name));
    // A missing path is accepted here; only a path that is given and differs from "/" breaks the
    // rule.
    if (name.starts_with("__Host-") && (cookie.domain || (cookie.path && *cookie.path != "/"))) {
      report(field_key(base, "domain"),
             fmt::format("cookie {}: a __Host- cookie has no domain and path /", name));
    }
    if (cookie.domain) check_cookie_domain(name, *cookie.domain, field_key(base, "domain"));
  }

  void check_same_site(const TestCookie& cookie, const std::string& field) {
    const std::string& same_site = *cookie.same_site;
    // The three values are compared with exact case, so "lax" ends up at the last finding.
    if (same_site == "Lax" || same_site == "Strict") return;
    if (same_site == "None") {
      const bool secure = cookie.secure ? *cookie.secure : scheme_ == StartScheme::Https;
      if (!secure) report(field, fmt::format("cookie {}: sameSite \"None\" needs secure", cookie.name));
      return;
    }
    report(field, fmt::format("cookie {}: sameSite {} is not \"Strict\", \"Lax\" or \"None\"", cookie.name,
                              text::quoted(same_site)));
  }

  void check_cookie_domain(const std::string& name, const std::string& domain, const std::string& field) {
    // Leading dots are dropped before the comparison: ".example.com" is looked up as
    // "example.com". For an empty domain or one made of dots the search gives npos; min turns that
    // into the size, because substr throws on a start beyond the end.
    const std::string_view host =
        std::string_view(domain).substr(std::min(domain.find_first_not_of('.'), domain.size()));
    // Patterns, ports, paths and spaces are refused first, so that only a plain host reaches the
    // allow list.
    if (host.empty() || host.find_first_of("*:/ ") != std::string_view::npos) {
      report(field, fmt::format("cookie {}: domain {} is not a host name", name, text::quoted(domain)));
    } else if (outside_allowed_hosts(host)) {
      report(field, fmt::format("cookie {}: domain {} is outside allowHosts", name, domain));
    }
  }

  void check_http_auth(const TestHttpAuth& auth) {
    if (auth.user.is_literal()) {
      const std::string& user = auth.user.text();
      // The colon is refused because HTTP Basic authentication joins user and password with one,
      // and the first colon ends the user name.
      if (user.empty() || user.find(':') != std::string::npos || has_control_char(user)) {
        report("httpAuth.user", "httpAuth.user is empty or has a colon or control character");
      }
    }
    // A literal user was judged above with a message of its own; this call adds the checks for a
    // user taken from a parameter.
    check_text_setting(check_, test_, "httpAuth.user", auth.user, &accepts_any, "");
    // The password is the name of an entry in the test's secrets, not the password itself, so the
    // document never holds it in this field.
    if (!test_.secrets.contains(auth.password)) {
      report("httpAuth.password", fmt::format("httpAuth.password names an entry of secrets; {} is none",
                                              text::quoted(auth.password)));
    }
    for (std::size_t index = 0; index < auth.hosts.size(); ++index) {
      const std::string& host = auth.hosts[index];
      const std::string field = field_index("httpAuth.hosts", index);
      // Unlike a cookie's domain, "*" is allowed here, since these entries are patterns.
      if (host.empty() || host.find_first_of(" /:") != std::string::npos) {
        report(field, fmt::format("httpAuth.hosts: {} is not a host pattern", text::quoted(host)));
      } else if (outside_allowed_hosts(host)) {
        report(field, fmt::format("httpAuth.hosts: {} is outside allowHosts", host));
      }
    }
  }

  Validation& check_;
  const Test& test_;
  const TestBrowser& browser_;
  StartScheme scheme_ = StartScheme::Plain;
  std::optional<std::vector<std::string>> allowed_hosts_;  // none: some host is a parameter
};

}  // namespace

void check_test_browser(Validation& check, const Test& test, const TestBrowser& browser) {
  check_start_url(check, test, browser.start_url);
  check_allow_host_refs(check, test, browser.allow_hosts, "spec.browser.allowHosts");
  // Runs after the two checks above, which sets the order of the findings. The temporary lives
  // until run() returns.
  BrowserSettings(check, test, browser).run();
}

void check_test_desktop(Validation& check, const Test& test, const TestDesktop& desktop) {
  const std::string app_field = "spec.desktop.app";
  if (desktop.app.is_literal()) {
    const std::string& app = desktop.app.text();
    if (text::trim_white_space(app).empty() ||
        app.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      check.report("test.app", app_field, "desktop.app names the app to start");
    }
  } else {
    check_param_ref(check, test, desktop.app.reference().param, app_field);
    if (lacks_placeholder(desktop.app.reference().format)) {
      check.report("test.app", app_field, "desktop.app's format places the value at {}");
    }
  }
  for (std::size_t index = 0; index < desktop.args.size(); ++index) {
    const ParamRef& arg = desktop.args[index];
    const std::string field = field_index("spec.desktop.args", index);
    if (arg.is_literal()) {
      // Programs receive their arguments as null-terminated strings, so a null byte would cut one
      // short. Line breaks and empty arguments pass, unlike in the app's name.
      if (arg.text().find('\0') != std::string::npos) {
        check.report("test.desktop", field, "desktop.args cannot contain null bytes");
      }
      continue;
    }
    check_param_ref(check, test, arg.reference().param, field);
    if (lacks_placeholder(arg.reference().format)) {
      check.report("test.desktop", field,
                   fmt::format("desktop.args.{}'s format places the value at {{}}", index));
    }
  }
  check_allow_host_refs(check, test, desktop.allow_hosts, "spec.desktop.allowHosts");
}

// An empty value passes. The ranges leave out the quote (0x22), comma (0x2C), semicolon (0x3B) and
// backslash (0x5C), along with space, controls and everything above 0x7E. The cast to unsigned
// char keeps bytes of 0x80 and up from turning negative in these comparisons.
bool is_cookie_value(std::string_view text) {
  if (text.size() > kMaxCookieValueBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x21 || (byte >= 0x23 && byte <= 0x2B) || (byte >= 0x2D && byte <= 0x3A) ||
           (byte >= 0x3C && byte <= 0x5B) || (byte >= 0x5D && byte <= 0x7E);
  });
}

}  // namespace tav::spec
