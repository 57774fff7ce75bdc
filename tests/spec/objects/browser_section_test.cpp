// The browser section of a compiled test. The runner never writes it: the written values below only
// show what was read (null: absent).
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/browser_section.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// The keys stand in the order that the array form uses. In the row with eleven elements, the first
// ten fit these keys one by one, with the text for startUrl first and null for httpAuth last, and
// the extra 1 is what fails. The messages for both misspelled keys share this text, so a key added
// to the section has to be added here at its place.
constexpr std::string_view kBrowserKeys =
    "expected one of `startUrl`, `allowHosts`, `viewport`, `locale`, `timezone`, `colorScheme`, "
    "`permissions`, `geolocation`, `cookies`, `httpAuth`";

// A record can be read from an object or from an array by position. An array may stop early if the
// fields it leaves out are optional: a lone start address makes a Browser and two numbers make a
// Geolocation, but a Cookie with six elements lacks the required sameSite and fails. The error
// then gives the full number of fields, not the smallest number that would do. Null counts as
// absent for an optional setting and is an error for a list or a required field.
TEST(CompiledBrowserSection, ReadsTheSectionAndItsRecords) {
  // This row also lacks startUrl, yet the unknown key is what gets reported, so unknown keys are
  // found before missing ones. The key before the colon is the path to the failure; deeper down it
  // grows to forms such as cookies[0].expires. The list is copied into a std::string because a
  // string literal and a string_view cannot be joined with +.
  const std::string unknown_start = "startURL: unknown field `startURL`, " + std::string(kBrowserKeys);
  // The key differs from colorScheme by one capital letter. Its row does have a startUrl, so it
  // shows the spelling check with nothing else wrong.
  const std::string unknown_scheme = "colorscheme: unknown field `colorscheme`, " + std::string(kBrowserKeys);
  // Numbers convert in one direction. An integer is accepted where a floating-point value is
  // wanted and is written back as one, so latitude 52 becomes 52.0, but a width of 1024.0 is
  // refused although it is whole. Widths are 32-bit and unsigned: 4294967295 passes, while
  // 4294967296 and -1 fail. Absent optional settings are left out of the written form, whereas
  // lists appear even when empty and an absent httpOnly is written as false.
  const ObjectCase kCases[] = {
      // The start address alone: every list empty, every setting absent.
      {object<Browser>, R"({"startUrl":"https://a.example"})", writes,
       R"({"allowHosts":[],"cookies":[],"permissions":[],"startUrl":"https://a.example"})"},
      {object<Browser>, R"(["https://a.example"])", writes,
       R"({"allowHosts":[],"cookies":[],"permissions":[],"startUrl":"https://a.example"})"},
      {object<Browser>,
       R"({"startUrl":"s","viewport":null,"locale":null,"geolocation":null,"httpAuth":null})", writes,
       R"({"allowHosts":[],"cookies":[],"permissions":[],"startUrl":"s"})"},
      // Everything, nested records in either form.
      {object<Browser>,
       R"({"startUrl":"https://a.example/login","allowHosts":["a.example","*.cdn.example"],
           "viewport":[1280,720,2],"locale":"de-DE","timezone":"Europe/Berlin","colorScheme":"dark",
           "permissions":["geolocation"],"geolocation":{"latitude":52,"longitude":13.4,"accuracy":null},
           "cookies":[["sid","x",null,"/",true,true,"Strict"],{"name":"b","value":"","path":"/a",
                      "secure":false,"sameSite":"Lax","domain":"a.example"}],
           "httpAuth":{"user":"u","password":"pw_secret","hosts":["a.example"]}})",
       writes,
       R"({"allowHosts":["a.example","*.cdn.example"],"colorScheme":"dark",
           "cookies":[{"httpOnly":true,"name":"sid","path":"/","sameSite":"Strict","secure":true,"value":"x"},
                      {"domain":"a.example","httpOnly":false,"name":"b","path":"/a","sameSite":"Lax",
                       "secure":false,"value":""}],
           "geolocation":{"latitude":52.0,"longitude":13.4},
           "httpAuth":{"hosts":["a.example"],"password":"pw_secret","user":"u"},"locale":"de-DE",
           "permissions":["geolocation"],"startUrl":"https://a.example/login","timezone":"Europe/Berlin",
           "viewport":{"deviceScaleFactor":2.0,"height":720,"width":1280}})"},
      {object<Browser>, R"({})", fails, "missing field `startUrl`"},
      {object<Browser>, R"([])", fails, "invalid length 0, expected struct Browser with 10 elements"},
      {object<Browser>, R"(["s",[],null,null,null,null,[],null,[],null,1])", fails,
       "invalid length 11, expected fewer elements in array"},
      // Keys are exact at every level.
      {object<Browser>, R"({"startURL":"s"})", fails, unknown_start},
      {object<Browser>, R"({"startUrl":"s","colorscheme":"dark"})", fails, unknown_scheme},
      {object<Browser>, R"({"startUrl":"s","cookies":[{"name":"a","value":"1","path":"/","secure":true,
                                                       "sameSite":"Lax","expires":1}]})",
       fails,
       "cookies[0].expires: unknown field `expires`, expected one of `name`, `value`, `domain`, `path`, "
       "`secure`, `httpOnly`, `sameSite`"},
      {object<Browser>, R"({"startUrl":"s","viewport":{"width":1,"height":1,"scale":2}})", fails,
       "viewport.scale: unknown field `scale`, expected one of `width`, `height`, `deviceScaleFactor`, "
       "`mobile`"},
      // Null is an empty list nowhere; a failure deep inside fails the section.
      {object<Browser>, R"({"startUrl":"s","cookies":null})", fails,
       "cookies: invalid type: null, expected a sequence"},
      {object<Browser>, R"({"startUrl":"s","allowHosts":null})", fails,
       "allowHosts: invalid type: null, expected a sequence"},
      {object<Browser>, R"({"startUrl":null})", fails, "startUrl: invalid type: null, expected a string"},
      {object<Browser>, R"({"startUrl":{"param":"base"}})", fails,
       "startUrl: invalid type: map, expected a string"},
      {object<Browser>, R"({"startUrl":"s","cookies":[["a","1",null,"/",true,false,"Lax"],
                                                      {"name":"b","value":"2","secure":true,"sameSite":"Lax"}]})",
       fails, "cookies[1]: missing field `path`"},
      {object<Browser>, R"({"startUrl":"s","viewport":{"width":-1,"height":1}})", fails,
       "viewport.width: invalid value: integer `-1`, expected u32"},
      {object<Browser>, R"({"startUrl":"s","viewport":{"width":1024.0,"height":1}})", fails,
       "viewport.width: invalid type: floating point `1024.0`, expected u32"},
      // A wrong value is reported before a missing key, in byte order of the keys.
      {object<Browser>, R"({"viewport":{"width":4294967296,"height":1}})", fails,
       "viewport.width: invalid value: integer `4294967296`, expected u32"},

      // Cookies: path, secure and sameSite are required, domain and httpOnly are not.
      {object<Cookie>, R"({"name":"a","value":"1","path":"/","secure":false,"sameSite":"None"})", writes,
       R"({"httpOnly":false,"name":"a","path":"/","sameSite":"None","secure":false,"value":"1"})"},
      {object<Cookie>, R"({"name":"a","value":"1","secure":false,"sameSite":"None"})", fails,
       "missing field `path`"},
      {object<Cookie>, R"({"name":"a","value":"1","path":"/","sameSite":"None"})", fails,
       "missing field `secure`"},
      {object<Cookie>, R"(["a","1",null,"/",false,false])", fails,
       "invalid length 6, expected struct Cookie with 7 elements"},
      {object<Cookie>, R"({"name":"a","value":"1","path":"/","secure":null,"sameSite":"None"})", fails,
       "secure: invalid type: null, expected a boolean"},

      // HTTP credentials: all three keys required.
      {object<HttpAuth>, R"(["u","pw",[]])", writes, R"({"hosts":[],"password":"pw","user":"u"})"},
      {object<HttpAuth>, R"({"user":"u","password":"pw"})", fails, "missing field `hosts`"},
      {object<HttpAuth>, R"({"user":"u","password":"pw","hosts":"a.example"})", fails,
       R"(hosts: invalid type: string "a.example", expected a sequence)"},
      {object<HttpAuth>, R"(["u","pw"])", fails,
       "invalid length 2, expected struct HttpAuth with 3 elements"},

      // The viewport and position of the documents' own types.
      {object<Viewport>, R"({"width":4294967295,"height":1,"deviceScaleFactor":2})", writes,
       R"({"deviceScaleFactor":2.0,"height":1,"width":4294967295})"},
      {object<Geolocation>, R"([52,13])", writes, R"({"latitude":52.0,"longitude":13.0})"},
      {object<Geolocation>, R"([52])", fails,
       "invalid length 1, expected struct Geolocation with 3 elements"},
  };
  // The third column tells how to take the fourth: after writes it is the JSON expected back, and
  // after fails it is the error text, with the path in front when the failure lies below the top
  // level. A new row needs the record type as its first entry, since the table mixes five of them.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
