/*
 * Turns three loosely typed JSON arguments into one `HttpRequest`, or into the error for the first
 * thing wrong with them. `parse_request_options` runs the readers in turn, and the error of one
 * ends the whole call. `read_headers` writes straight into the request being built, which is
 * dropped when it or a later check refuses. Null counts as "not given" for the options and for
 * each member of them. No state is kept between calls.
 */
#include "runner/calls/request_args.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "fmt/format.h"

namespace tav::runner::calls {
namespace {

constexpr http::HttpMethod kMethods[] = {http::HttpMethod::Get,    http::HttpMethod::Post,
                                         http::HttpMethod::Put,    http::HttpMethod::Patch,
                                         http::HttpMethod::Delete, http::HttpMethod::Head};

api::StepError refuse(std::string message) { return api::StepError::error(std::move(message)); }

// The characters that HTTP allows in a field name; a blank, a colon or a byte above 0x7F is
// refused.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Refuses control characters other than tab. Carriage return and line feed are among them, so a
// value cannot end its header line and begin another. An empty value passes.
bool valid_field_value(std::string_view value) {
  for (const char c : value) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where `char` is signed, and
    // would be refused as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

api::StepResult<http::HttpMethod> read_method(const json::Value& method) {
  constexpr std::string_view kNeedsMethod =
      "request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)";
  if (!method.is_string()) return refuse(std::string(kNeedsMethod));
  const std::string_view trimmed = text::trim_white_space(method.get_ref<const std::string&>());
  if (trimmed.empty()) return refuse(std::string(kNeedsMethod));
  // Only ASCII letters are raised: " get " matches as "GET", while the refusal below quotes the
  // method as the script wrote it, trimmed.
  std::string upper(trimmed);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const http::HttpMethod candidate : kMethods) {
    if (http::http_method_name(candidate) == upper) return candidate;
  }
  return refuse(fmt::format("request: unsupported method {} (allowed: GET, POST, PUT, PATCH, DELETE, HEAD)",
                            text::quoted(trimmed)));
}

// Appends the script's headers; true when one of them is a content type.
api::StepResult<bool> read_headers(const json::Value& headers, http::HttpRequest& request) {
  if (headers.is_null()) return false;
  if (!headers.is_object()) return refuse("request: headers must be an object of string values");
  bool content_type = false;
  for (const auto& [name, value] : headers.items()) {
    // A null value is refused here too, as it is no string. The messages name the header but leave
    // its value out.
    if (!value.is_string())
      return refuse(fmt::format("request: header {} value must be a string", text::quoted(name)));
    if (!valid_field_name(name))
      return refuse(fmt::format("request: invalid header name {}", text::quoted(name)));
    const auto& text = value.get_ref<const std::string&>();
    if (!valid_field_value(text)) {
      return refuse(fmt::format("request: invalid value for header {}", text::quoted(name)));
    }
    std::string lower = ascii_lower(name);
    content_type = content_type || lower == "content-type";
    // Names that differ only in case, "Accept" and "accept", give two entries with the same
    // lower-case name; neither replaces the other.
    request.headers.emplace_back(std::move(lower), text);
  }
  return content_type;
}

api::StepResult<std::chrono::milliseconds> read_timeout(const json::Value& timeout) {
  if (timeout.is_null()) return std::chrono::milliseconds(std::chrono::seconds(15));
  // Unsigned integers stay out of `double`, which cannot hold every large one exactly, and are
  // capped at the largest count a duration holds.
  if (timeout.is_number_unsigned()) {
    const auto count = timeout.get<std::uint64_t>();
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count > max ? max : count));
  }
  if (timeout.is_number()) {
    const double value = timeout.get<double>();
    // Negative integers also come here and are refused, like negative fractions, NaN and infinity.
    // Zero is accepted.
    if (std::isfinite(value) && value >= 0) {
      // Beyond what a duration holds, a time-out never ends before the run does.
      constexpr double kMax = 9.0e18;
      // The cap comes before the cast, since casting a `double` beyond the integer's range is
      // undefined; 9.0e18 lies below the 64-bit limit of about 9.22e18. Fractions are cut: 1.9
      // becomes 1 ms and 0.5 becomes 0.
      return std::chrono::milliseconds(
          static_cast<std::chrono::milliseconds::rep>(value >= kMax ? kMax : value));
    }
  }
  return refuse("request: timeout must be a non-negative number of milliseconds");
}

}  // namespace

api::StepResult<http::HttpRequest> parse_request_options(const json::Value& method, const json::Value& url,
                                                         const json::Value& options) {
  http::HttpRequest request;
  TAV_TRY(request.method, read_method(method));
  // A URL that is not a string is read as blank and gets the same refusal.
  const std::string_view url_text =
      url.is_string() ? text::trim_white_space(url.get_ref<const std::string&>()) : "";
  if (url_text.empty()) return refuse("request needs a URL");
  request.url = std::string(url_text);
  // Returns before the readers below run, so cookies and time-out stay as `HttpRequest` sets them
  // by default.
  if (options.is_null()) return request;
  if (!options.is_object()) {
    return refuse(fmt::format("options must be an object such as {{ headers: … }}, not {}",
                              json::write_compact(options)));
  }
  // All names are checked before a value is read, so a misspelt "header" is reported and not
  // silently ignored.
  for (const auto& [name, value] : options.items()) {
    bool known = false;
    for (const std::string_view option : kRequestOptions) known = known || option == name;
    if (!known) {
      return refuse(fmt::format("unknown option {} (known: headers, body, json, cookies, timeout)",
                                text::quoted(name)));
    }
  }
  // Returns a copy, null for a missing member. A missing option and one set to null thus look
  // alike, and `body: null` beside a `json` value is no conflict.
  const auto member = [&](const char* name) -> json::Value {
    const auto found = options.find(name);
    return found == options.end() ? json::Value() : *found;
  };
  TAV_TRY(const bool content_type, read_headers(member("headers"), request));
  const json::Value body = member("body");
  const json::Value json_body = member("json");
  if (!body.is_null() && !json_body.is_null()) return refuse("request: pass body or json, not both");
  if (body.is_string()) {
    request.body = body.get<std::string>();
  } else if (!body.is_null()) {
    return refuse("request: body must be a string");
  } else if (!json_body.is_null()) {
    // Any value but null is sent, also false, 0 and an empty string: `json: false` gives the body
    // "false".
    request.body = json::write_compact(json_body);
    if (!content_type) request.headers.emplace_back("content-type", "application/json");
  }
  const json::Value cookies = member("cookies");
  if (cookies.is_boolean()) {
    request.cookies = cookies.get<bool>();
  } else if (!cookies.is_null()) {
    return refuse("request: cookies must be true or false");
  }
  TAV_TRY(request.timeout, read_timeout(member("timeout")));
  return request;
}

}  // namespace tav::runner::calls
