// The browser section of a compiled test, as the runner reads it when it prepares a run: the page to
// start at, the hosts the browser may reach, the emulated page, the permissions, the cookies set
// before the start and the HTTP credentials. Parameters are already resolved, so every setting is a
// plain value; the keys are the camelCase ones of the test documents.
//
// The records are read from a JSON value (object or array form) and refuse keys they do not declare,
// at every level: a section with a misspelt key would otherwise run with a setting silently
// dropped. Only the shape is checked here; the document validation judges addresses, hosts, ranges,
// cookie syntax and permission names before a test is ever compiled. A failure anywhere inside, as
// in the second cookie, fails the whole section.
//
// `Viewport` and `Geolocation` are the types of the test documents (test_browser.h). The section is
// never written by the runner; the kit's writer exists only because the declaration provides it.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/record.h"
#include "spec/objects/test_browser.h"

namespace tav::spec {

// Stray keys are refused; nothing is ever written, so the writing options do not matter.
inline constexpr json::RecordOptions kCompiledSection{.refuse_unknown = true, .omit_none = true};

struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::string same_site;  // the policy's name, kept as given
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

struct HttpAuth {
  std::string user;
  std::string password;  // the name of an entry of the compiled test's secrets, never the password
  std::vector<std::string> hosts;
  friend bool operator==(const HttpAuth&, const HttpAuth&) = default;
};

struct Browser {
  std::string start_url;
  std::vector<std::string> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<std::string> locale;
  std::optional<std::string> timezone;
  std::optional<std::string> color_scheme;
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<Cookie> cookies;  // set in this order
  std::optional<HttpAuth> http_auth;
  friend bool operator==(const Browser&, const Browser&) = default;
};

}  // namespace tav::spec

// A cookie array has exactly seven values: its last member, `sameSite`, is required.
template <>
struct tav::json::Record<tav::spec::Cookie> {
  using T = spec::Cookie;
  static constexpr std::string_view name = "Cookie";
  static constexpr RecordOptions options = spec::kCompiledSection;
  static constexpr auto members = std::tuple{
      required("name", &T::name),          required("value", &T::value),
      optional("domain", &T::domain),      required("path", &T::path),
      required("secure", &T::secure),      defaulted("httpOnly", &T::http_only),
      required("sameSite", &T::same_site),
  };
};

template <>
struct tav::json::Record<tav::spec::HttpAuth> {
  using T = spec::HttpAuth;
  static constexpr std::string_view name = "HttpAuth";
  static constexpr RecordOptions options = spec::kCompiledSection;
  static constexpr auto members = std::tuple{
      required("user", &T::user),
      required("password", &T::password),
      required("hosts", &T::hosts),
  };
};

template <>
struct tav::json::Record<tav::spec::Browser> {
  using T = spec::Browser;
  static constexpr std::string_view name = "Browser";
  static constexpr RecordOptions options = spec::kCompiledSection;
  static constexpr auto members = std::tuple{
      required("startUrl", &T::start_url),       defaulted("allowHosts", &T::allow_hosts),
      optional("viewport", &T::viewport),        optional("locale", &T::locale),
      optional("timezone", &T::timezone),        optional("colorScheme", &T::color_scheme),
      defaulted("permissions", &T::permissions), optional("geolocation", &T::geolocation),
      defaulted("cookies", &T::cookies),         optional("httpAuth", &T::http_auth),
  };
};
