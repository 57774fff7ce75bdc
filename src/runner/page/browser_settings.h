// The browser settings of a run: the test's browser section with every left-out value replaced by
// its default and the HTTP authentication password looked up among the run's secrets. Built once
// before the run's context opens, then shared read-only by the context set-up, the emulation of
// every session and the page event loop (authentication challenges, the Accept-Language header).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/objects/browser_section.h"

namespace tav::runner::page {

// Whether authentication challenges can be answered with the test's credentials.
enum class HttpAuthState : std::uint8_t {
  Absent,    // the test gives no HTTP authentication
  Ready,     // the password is known
  Unusable,  // the password could not be had; the first challenge it applies to fails the run
};

struct BrowserSettings {
  struct Viewport {
    std::uint32_t width = 1280;
    std::uint32_t height = 800;
    double device_scale_factor = 1.0;
    bool mobile = false;
  };

  std::optional<spec::Geolocation> geolocation;
  HttpAuthState http_auth = HttpAuthState::Absent;
  // Ready: the resolved password. Unusable: the message that says why. Absent: empty.
  std::string password_or_message;
  std::string user;
  // The hosts the credentials are for: normalised, sorted, without duplicates.
  std::vector<std::string> auth_hosts;
  std::string locale = "en-US";  // also the Accept-Language the pages send
  std::string timezone = "UTC";
  std::string color_scheme = "light";
  std::vector<std::string> permissions;
  std::vector<spec::Cookie> cookies;
  std::string start_url;
  std::string user_agent;  // the browser's own, filled when the test's context opens
  Viewport viewport;
};

// The defaults, with the viewport's size and mobile flag (and its scale factor when it gives one).
BrowserSettings default_browser_settings(const std::optional<spec::Viewport>& viewport);

// The value of the secret named `name` among the run's secrets, or the text that says why there is
// none ("<name> is not one of the test's secrets", "<name> has no value here: …").
using SecretLookup = std::function<Result<std::string>(std::string_view name)>;

// The run's settings from the test's browser section. Never fails: a password that cannot be had
// leaves the authentication unusable with the lookup's text, reported when a challenge needs it.
BrowserSettings build_browser_settings(const spec::Browser& browser, const SecretLookup& secret);

// The cookie list of "Storage.setCookies" for the test's cookies, in their order.
json::Value cookie_params(const BrowserSettings& settings, const std::vector<spec::Cookie>& cookies);

}  // namespace tav::runner::page
