/*
 * Layers a run's settings from the test's partly optional browser section: the struct's own
 * defaults, then the viewport, then whatever the section gives. Authentication comes last, since
 * it alone needs a lookup that can fail. Cookie parameters are made from the finished settings
 * because a cookie without a domain needs their start URL.
 */
#include "runner/page/browser_settings.h"

#include <utility>

#include "runner/page/cookies.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::page {

BrowserSettings default_browser_settings(const std::optional<spec::Viewport>& viewport) {
  BrowserSettings settings;
  if (viewport) {
    settings.viewport.width = viewport->width;
    settings.viewport.height = viewport->height;
    settings.viewport.mobile = viewport->mobile;
    // Only the scale factor can be missing from a given viewport: 390 x 844 without one gets 1.0.
    settings.viewport.device_scale_factor = viewport->device_scale_factor.value_or(1.0);
  }
  return settings;
}

BrowserSettings build_browser_settings(const spec::Browser& browser, const SecretLookup& secret) {
  BrowserSettings settings = default_browser_settings(browser.viewport);
  if (browser.locale) settings.locale = *browser.locale;
  if (browser.timezone) settings.timezone = *browser.timezone;
  if (browser.color_scheme) settings.color_scheme = *browser.color_scheme;
  settings.permissions = browser.permissions;
  settings.cookies = browser.cookies;
  settings.geolocation = browser.geolocation;
  settings.start_url = browser.start_url;
  if (!browser.http_auth) return settings;
  const spec::HttpAuth& auth = *browser.http_auth;
  settings.user = auth.user;
  settings.auth_hosts = proxy::allowed_hosts(auth.hosts, std::nullopt);
  // `auth.password` is the secret's name, not the password. State and text are set together,
  // because the text is a credential only under Ready.
  auto password = secret(auth.password);
  if (password) {
    settings.http_auth = HttpAuthState::Ready;
    settings.password_or_message = std::move(password).value();
  } else {
    settings.http_auth = HttpAuthState::Unusable;
    settings.password_or_message = password.error().text();
  }
  return settings;
}

json::Value cookie_params(const BrowserSettings& settings, const std::vector<spec::Cookie>& cookies) {
  json::Value list = json::Value::array();
  for (const auto& cookie : cookies) list.push_back(cookie_params(cookie, settings.start_url));
  return list;
}

}  // namespace tav::runner::page
