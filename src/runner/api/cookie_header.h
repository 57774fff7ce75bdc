// The Cookie header that an HTTP request step of a browser test sends when it asks for the page's
// cookies (its option `cookies` true): for each hop, the browser is asked which cookies apply to
// the hop's URL (`Network.getCookies`), and their pairs join the step's own Cookie header.
//
// The pairs are taken as the browser gives them, in its order, neither sorted nor merged (two
// cookies of one name for different paths give two pairs). A value that could not be sent as a
// header value leaves the hop's headers as they were; that is no failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/input.h"

namespace tav::runner::api {

// The parameters of `Network.getCookies` for one URL: {"urls": [url]}.
json::Value cookies_command_params(std::string_view url);

// "<name>=<value>" of one element of the answer's "cookies" array, exactly as given; none unless it
// is an object with a non-empty string "name" and a string "value".
std::optional<std::string> cookie_pair(const json::Value& cookie);

// The Cookie value for a hop from the answer of `Network.getCookies` and the hop's first own Cookie
// value: the pairs joined by "; ", after the own value and "; " when that is non-empty and all of
// its bytes are tabs or visible ASCII. None, and the hop's headers stay as they are, when no pair
// comes or the value would hold a control character other than tab. When a value is given it
// replaces every Cookie value of the hop, so the request carries exactly one.
std::optional<std::string> cookie_header_value(const json::Value& get_cookies_result,
                                               std::optional<std::string_view> own_cookie);

}  // namespace tav::runner::api
