// The browser section of a test, as the author writes it: the page to start at, the hosts the
// browser may reach, the emulated window, language, time zone, colour scheme, permissions,
// position, cookies and HTTP credentials. Nothing is judged here beyond structure: an empty start
// address, a zero width or a latitude of 500 read successfully and are left to validation.
//
// `Viewport` and `Geolocation` are also the records of the compiled browser section: the keys are
// the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "spec/objects/object.h"
#include "spec/objects/value_forms.h"

namespace tav::spec {

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> device_scale_factor;
  bool mobile = false;
  friend bool operator==(const Viewport&, const Viewport&) = default;
};

struct Geolocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
  friend bool operator==(const Geolocation&, const Geolocation&) = default;
};

struct TestCookie {
  std::string name;
  ParamRef value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;  // unset differs from false: it is written back only when given
  bool http_only = false;
  std::optional<std::string> same_site;  // kept as written
  friend bool operator==(const TestCookie&, const TestCookie&) = default;
};

struct TestHttpAuth {
  ParamRef user;
  std::string password;  // the name of an entry of the test's secrets
  std::vector<std::string> hosts;
  friend bool operator==(const TestHttpAuth&, const TestHttpAuth&) = default;
};

struct TestBrowser {
  ParamRef start_url;
  std::vector<ParamRef> allow_hosts;
  std::optional<Viewport> viewport;
  std::optional<ParamRef> locale;
  std::optional<ParamRef> timezone;
  std::optional<std::string> color_scheme;  // kept as written
  std::vector<std::string> permissions;
  std::optional<Geolocation> geolocation;
  std::vector<TestCookie> cookies;
  std::optional<TestHttpAuth> http_auth;
  friend bool operator==(const TestBrowser&, const TestBrowser&) = default;
};

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Viewport> {
  using T = spec::Viewport;
  static constexpr std::string_view name = "Viewport";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("width", &T::width),
      required("height", &T::height),
      optional("deviceScaleFactor", &T::device_scale_factor),
      defaulted("mobile", &T::mobile).omit_if_false(),
  };
};

template <>
struct tav::json::Record<tav::spec::Geolocation> {
  using T = spec::Geolocation;
  static constexpr std::string_view name = "Geolocation";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("latitude", &T::latitude),
      required("longitude", &T::longitude),
      optional("accuracy", &T::accuracy),
  };
};

template <>
struct tav::json::Record<tav::spec::TestCookie> {
  using T = spec::TestCookie;
  static constexpr std::string_view name = "TestCookie";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),          required("value", &T::value),
      optional("domain", &T::domain),      optional("path", &T::path),
      optional("secure", &T::secure),      defaulted("httpOnly", &T::http_only).omit_if_false(),
      optional("sameSite", &T::same_site),
  };
};

template <>
struct tav::json::Record<tav::spec::TestHttpAuth> {
  using T = spec::TestHttpAuth;
  static constexpr std::string_view name = "TestHttpAuth";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("user", &T::user),
      required("password", &T::password),
      defaulted("hosts", &T::hosts).omit_if_empty(),
  };
};

template <>
struct tav::json::Record<tav::spec::TestBrowser> {
  using T = spec::TestBrowser;
  static constexpr std::string_view name = "TestBrowser";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("startUrl", &T::start_url),
      defaulted("allowHosts", &T::allow_hosts),  // written also when empty
      optional("viewport", &T::viewport),
      optional("locale", &T::locale),
      optional("timezone", &T::timezone),
      optional("colorScheme", &T::color_scheme),
      defaulted("permissions", &T::permissions).omit_if_empty(),
      optional("geolocation", &T::geolocation),
      defaulted("cookies", &T::cookies).omit_if_empty(),
      optional("httpAuth", &T::http_auth),
  };
};
