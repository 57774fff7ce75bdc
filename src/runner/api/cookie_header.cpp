/*
 * Builds a Cookie header from a browser's cookie list. The parameters made here ask for the
 * cookies of one URL, and the command's result then goes through a join that skips malformed
 * entries and puts the caller's own cookie first.
 */
#include "runner/api/cookie_header.h"

#include <algorithm>
#include <vector>

#include "base/json/value.h"

namespace tav::runner::api {
namespace {

// Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7E).
bool is_tab_or_visible_ascii(char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }

// Unlike the check above, this admits bytes from 0x80 up, so UTF-8 values pass.
bool is_header_value_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

}  // namespace

json::Value cookies_command_params(std::string_view url) {
  return json::Value{{"urls", json::Value::array({std::string(url)})}};
}

std::optional<std::string> cookie_pair(const json::Value& cookie) {
  if (!cookie.is_object()) return std::nullopt;
  const auto name = cookie.find("name");
  const auto value = cookie.find("value");
  if (name == cookie.end() || value == cookie.end() || !name->is_string() || !value->is_string()) {
    return std::nullopt;
  }
  const auto& name_text = name->get_ref<const std::string&>();
  if (name_text.empty()) return std::nullopt;
  return name_text + "=" + value->get_ref<const std::string&>();
}

// Own cookie "a=1" with b=2 and c=3 gives "a=1; b=2; c=3".
std::optional<std::string> cookie_header_value(const json::Value& get_cookies_result,
                                               std::optional<std::string_view> own_cookie) {
  if (!get_cookies_result.is_object()) return std::nullopt;
  const auto cookies = get_cookies_result.find("cookies");
  if (cookies == get_cookies_result.end() || !cookies->is_array()) return std::nullopt;
  std::string pairs;
  for (const json::Value& cookie : *cookies) {
    auto pair = cookie_pair(cookie);
    if (!pair) continue;
    if (!pairs.empty()) pairs += "; ";
    pairs += *pair;
  }
  // Without a usable browser cookie the result is none, even when `own_cookie` is given.
  if (pairs.empty()) return std::nullopt;
  std::string value;
  if (own_cookie && !own_cookie->empty() &&
      std::all_of(own_cookie->begin(), own_cookie->end(), is_tab_or_visible_ascii)) {
    value = std::string(*own_cookie) + "; " + pairs;
  } else {
    value = std::move(pairs);
  }
  // One control byte, such as a line feed, drops the whole header.
  if (!std::all_of(value.begin(), value.end(), is_header_value_byte)) return std::nullopt;
  return value;
}

}  // namespace tav::runner::api
