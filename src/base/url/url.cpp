/*
 * Answers questions about a parsed URL from its stored components and turns parse failures into
 * fixed messages; only the origin of a blob URL needs another parse. Schemes are compared exactly,
 * which relies on the parser storing them in lower case. Both is_special and port_or_known_default
 * rest on default_port, so a scheme added there changes both.
 */
#include "base/url/url.h"

#include <fmt/core.h>

#include "base/text/quote.h"
#include "base/url/internal/percent_encoding.h"
#include "base/url/internal/url.h"

namespace tav::url {
namespace {

// The special scheme "file" is left out, so its origin is "null".
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

namespace internal {

Error failure_error(Failure failure) {
  switch (failure) {
    case Failure::EmptyHost:
      return Error("empty host");
    case Failure::InvalidDomainName:
      return Error("invalid international domain name");
    case Failure::InvalidPort:
      return Error("invalid port number");
    case Failure::InvalidIpv4:
      return Error("invalid IPv4 address");
    case Failure::InvalidIpv6:
      return Error("invalid IPv6 address");
    case Failure::InvalidDomainCharacter:
      return Error("invalid domain character");
    case Failure::RelativeWithoutBase:
      return Error("relative URL without a base");
    case Failure::RelativeWithOpaqueBase:
      return Error("relative URL with a cannot-be-a-base base");
    case Failure::TooLong:
      return Error("URLs more than 4 GB are not supported");
  }
  // Reached when no case matches. With no default label, the compiler can warn about an enumerator
  // without a case.
  return Error("invalid URL");
}

}  // namespace internal

std::optional<std::string_view> Url::host() const {
  // Tests the kind, not the text, because an empty host is still a host. The returned view points
  // into this Url and must not outlive it.
  if (host_kind_ == HostKind::None) return std::nullopt;
  return std::string_view(host_);
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

// "file" has no default port, so it has to be named separately.
bool Url::is_special() const { return scheme_ == "file" || default_port(scheme_).has_value(); }

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL lends its origin only from an http or https URL it wraps: a wrapped ftp, ws or
    // blob URL leaves it opaque, as browsers do, so no chain of "blob:" prefixes is ever followed.
    const Result<Url> wrapped = parse(path_);
    if (!wrapped || (wrapped.value().scheme_ != "http" && wrapped.value().scheme_ != "https")) return "null";
    // Recurses once at most, since the wrapped scheme is http or https here.
    return wrapped.value().origin();
  }
  if (!has_tuple_origin(scheme_)) return "null";
  // The parser drops default ports, so https on 443 is written without a port and https on 8443
  // with it.
  if (port_) return fmt::format("{}://{}:{}", scheme_, host_, *port_);
  return fmt::format("{}://{}", scheme_, host_);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string percent_decode(std::string_view bytes) { return internal::percent_decode(bytes); }

Error invalid_url(std::string_view input, const Error& reason) {
  return make_error("invalid URL {}: {}", text::quoted(input), reason.text());
}

}  // namespace tav::url
