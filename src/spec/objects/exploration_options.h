// The options of an exploration session, the body of the test server's open request: a browser
// session (no `app`) or a desktop session (`app` given), where it starts, which hosts it may reach,
// how its page looks, and the secrets that come with it.
//
// Read with `json::read_value<OpenOptions>` from the request body, already parsed into a JSON value
// (the exploration service words a failure itself); the runner never writes it. Every key has a
// default, so the empty object and the empty array (the array form takes 0 to 9 values) are
// complete. Keys are snake_case and matched exactly; a key the record does not know is skipped
// unchecked. `start_url` refuses null (it is a text, empty by default); `app`, `viewport` and
// `browser` read null as absent; the lists and maps refuse null. `viewport` and `browser` are the
// camelCase records of browser_section.h, read at once: an invalid browser section fails the whole
// body, so no session is opened with half of its settings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/test_browser.h"

namespace tav::spec {

struct OpenOptions {
  std::string start_url;           // where a browser session starts
  std::optional<std::string> app;  // present: a desktop session exploring this app
  std::vector<std::string> args;
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<Browser> browser;
  std::map<std::string, std::string> secret_values;     // secret values by name
  std::map<std::string, std::string> secrets_withheld;  // passed on to the session unchanged
  bool screenshot = false;                              // passed on to the session unchanged
  friend bool operator==(const OpenOptions&, const OpenOptions&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::OpenOptions> {
  using T = spec::OpenOptions;
  static constexpr std::string_view name = "OpenOptions";
  static constexpr auto members = std::tuple{
      defaulted("start_url", &T::start_url),
      optional("app", &T::app),
      defaulted("args", &T::args),
      defaulted("allow_hosts", &T::allow_hosts),
      optional("viewport", &T::viewport),
      optional("browser", &T::browser),
      defaulted("secret_values", &T::secret_values),
      defaulted("secrets_withheld", &T::secrets_withheld),
      defaulted("screenshot", &T::screenshot),
  };
};
