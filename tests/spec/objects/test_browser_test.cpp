/*
 * Checks how the browser section of a test is read from JSON and written back, together with its
 * parts: viewport, geolocation, cookies and HTTP credentials. Nearly everything is a table of
 * cases handed to run_object_cases, where a row pairs an input with the JSON expected back or with
 * an error text. A separate test covers a coordinate that is not a number, which JSON text can't
 * express and which therefore has to be set on the object directly.
 */
#include <gtest/gtest.h>

#include <limits>

#include "object_cases.h"
#include "spec/objects/test_browser.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// Reading checks the shape and not the meaning. A colorScheme of "no-such-scheme", a sameSite of
// "whatever" and a latitude of 500 are all accepted and written back, so code that uses these
// values can't rely on the reader having limited them. Number types are enforced, though: a width
// has to be a whole number from 0 to 4294967295, and one more than that is refused.
TEST(TestBrowserSection, ReadsWritesAndReadsBack) {
  // Error paths combine keys and zero-based positions, so cookies[1] is the second cookie and
  // viewport.width a key inside a nested table. In the array form, null can skip an optional
  // member: [1280, 720, null, true] leaves deviceScaleFactor unset and still reaches mobile. With
  // [1280, 720, 2, false] the factor is written as 2.0, because it is a floating point member, and
  // mobile is left out, because false is its default. mobile itself can't be null, as it has no
  // unset state.
  const ObjectCase kCases[] = {
      // The start address alone: lists empty, everything else unset; allowHosts is always written.
      {object<TestBrowser>, R"({"startUrl": "https://a.example"})", writes,
       R"({"allowHosts": [], "startUrl": "https://a.example"})"},
      {object<TestBrowser>, R"(["https://a.example"])", writes,
       R"({"allowHosts": [], "startUrl": "https://a.example"})"},
      {object<TestBrowser>, R"({})", fails, "missing field `startUrl`"},
      {object<TestBrowser>, R"([])", fails, "invalid length 0, expected struct TestBrowser with 10 elements"},
      {object<TestBrowser>, R"({"startUrl": {"param": "base", "format": "{}/login"},
                                "allowHosts": ["a.example", {"param": "host"}],
                                "viewport": [1280, 720], "locale": "de-DE", "timezone": {"param": "tz"},
                                "colorScheme": "no-such-scheme", "permissions": ["geolocation"],
                                "geolocation": {"latitude": 52, "longitude": 13.4, "accuracy": 10},
                                "cookies": [{"name": "sid", "value": "x", "secure": false}],
                                "httpAuth": {"user": "u", "password": "pw"}})",
       writes,
       R"({"allowHosts": ["a.example", {"param": "host"}], "colorScheme": "no-such-scheme",
           "cookies": [{"name": "sid", "secure": false, "value": "x"}],
           "geolocation": {"accuracy": 10.0, "latitude": 52.0, "longitude": 13.4},
           "httpAuth": {"password": "pw", "user": "u"}, "locale": "de-DE", "permissions": ["geolocation"],
           "startUrl": {"format": "{}/login", "param": "base"}, "timezone": {"param": "tz"},
           "viewport": {"height": 720, "width": 1280}})"},
      // Optional keys given null are unset.
      {object<TestBrowser>, R"({"startUrl": "s", "locale": null, "viewport": null})", writes,
       R"({"allowHosts": [], "startUrl": "s"})"},
      {object<TestBrowser>, R"({"startUrl": 5})", fails,
       R"(startUrl: expected a string or { param = "<name>", format = "…{}…" })"},
      {object<TestBrowser>, R"({"StartUrl": "s"})", fails,
       "StartUrl: unknown field `StartUrl`, expected one of `startUrl`, `allowHosts`, `viewport`, `locale`, "
       "`timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`"},
      {object<TestBrowser>, R"({"startUrl": "s", "cookies": [{"name": "a", "value": "1"}, {"value": "2"}]})",
       fails, "cookies[1]: missing field `name`"},
      {object<TestBrowser>, R"({"startUrl": "s", "cookies": [{"name": "a", "value": "1"}, "b"]})", fails,
       R"(cookies[1]: invalid type: string "b", expected struct TestCookie)"},
      {object<TestBrowser>, R"({"startUrl": "s", "allowHosts": ["a", {"format": "{}"}]})", fails,
       R"(allowHosts[1]: expected a string or { param = "<name>", format = "…{}…" })"},
      {object<TestBrowser>, R"({"startUrl": "s", "viewport": {"width": -1, "height": 1}})", fails,
       "viewport.width: invalid value: integer `-1`, expected u32"},

      {object<Viewport>, R"({"width": 1280, "height": 720})", writes, R"({"height": 720, "width": 1280})"},
      {object<Viewport>, R"([1280, 720])", writes, R"({"height": 720, "width": 1280})"},
      {object<Viewport>, R"([1280, 720, null, true])", writes,
       R"({"height": 720, "mobile": true, "width": 1280})"},
      {object<Viewport>, R"([1280, 720, 2, false])", writes,
       R"({"deviceScaleFactor": 2.0, "height": 720, "width": 1280})"},
      {object<Viewport>, R"([1280])", fails, "invalid length 1, expected struct Viewport with 4 elements"},
      {object<Viewport>, R"([1, 2, 3, true, 5])", fails,
       "invalid length 5, expected fewer elements in array"},
      {object<Viewport>, R"({"width": 4294967295, "height": 0})", writes,
       R"({"height": 0, "width": 4294967295})"},
      {object<Viewport>, R"({"width": 4294967296, "height": 1})", fails,
       "width: invalid value: integer `4294967296`, expected u32"},
      {object<Viewport>, R"({"width": 1280.5, "height": 1})", fails,
       "width: invalid type: floating point `1280.5`, expected u32"},
      {object<Viewport>, R"({"width": 1, "height": 1, "mobile": null})", fails,
       "mobile: invalid type: null, expected a boolean"},

      {object<Geolocation>, R"({"latitude": 52, "longitude": -13})", writes,
       R"({"latitude": 52.0, "longitude": -13.0})"},
      {object<Geolocation>, R"({"latitude": 500, "longitude": 0, "accuracy": 1.5})", writes,
       R"({"accuracy": 1.5, "latitude": 500.0, "longitude": 0.0})"},
      {object<Geolocation>, R"({"latitude": "52", "longitude": 0})", fails,
       R"(latitude: invalid type: string "52", expected f64)"},
      {object<Geolocation>, R"({"latitude": 1, "longitude": 2, "altitude": 3})", fails,
       "altitude: unknown field `altitude`, expected one of `latitude`, `longitude`, `accuracy`"},

      // secure unset differs from secure false; httpOnly false is left out.
      {object<TestCookie>, R"({"name": "a", "value": "b"})", writes, R"({"name": "a", "value": "b"})"},
      {object<TestCookie>, R"(["a", "b", "d", "/", true, true, "Strict"])", writes,
       R"({"domain": "d", "httpOnly": true, "name": "a", "path": "/", "sameSite": "Strict", "secure": true,
           "value": "b"})"},
      {object<TestCookie>, R"({"name": "a", "value": "b", "sameSite": "whatever"})", writes,
       R"({"name": "a", "sameSite": "whatever", "value": "b"})"},
      {object<TestCookie>, R"(["a"])", fails, "invalid length 1, expected struct TestCookie with 7 elements"},

      {object<TestHttpAuth>, R"({"user": {"param": "u"}, "password": "pw"})", writes,
       R"({"password": "pw", "user": {"param": "u"}})"},
      {object<TestHttpAuth>, R"({"user": "u", "password": "pw", "hosts": ["h"]})", writes,
       R"({"hosts": ["h"], "password": "pw", "user": "u"})"},
      {object<TestHttpAuth>, R"({"user": "u"})", fails, "missing field `password`"},
      {object<TestHttpAuth>, R"(["u"])", fails,
       "invalid length 1, expected struct TestHttpAuth with 3 elements"},
  };
  // Each type in the table is tested alone as well as inside TestBrowser, so a failure in a nested
  // row only points at the section, while one in both points at the part itself.
  testing::run_object_cases(kCases);
}

// Writing must still give valid JSON when a coordinate is NaN. The key stays in place with null as
// its value instead of being dropped like an unset accuracy.
TEST(TestBrowserSection, GeolocationNotFiniteIsWrittenAsNull) {
  // The other members keep their defaults: longitude is 0 and accuracy is unset, which is why the
  // expected text has two keys only.
  Geolocation position;
  position.latitude = std::numeric_limits<double>::quiet_NaN();
  // Compared as exact text, so this also fixes the compact layout without spaces, the order of the
  // keys and the .0 on a whole floating point number.
  EXPECT_EQ(json::write_compact(write_object(position)), R"({"latitude":null,"longitude":0.0})");
}

}  // namespace
}  // namespace tav::spec
