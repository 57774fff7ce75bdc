// URLs as browsers read them: parsing with an optional base, serialization and origins.
//
// `parse` follows the WHATWG URL Standard's basic URL parser (without state overrides): schemes are
// lower-cased, hosts of special schemes (http, https, ws, wss, ftp, file) go through IDNA (UTS 46,
// non-transitional, with the bidi and joiner checks) to their lower-case ASCII form or are read as
// IPv4 or IPv6 addresses, a scheme's default port is dropped, dot segments are resolved, and every
// component is percent-encoded with its own set. The href of a parsed URL parses to the same URL.
//
// A failure is an `Error` whose text is the bare reason, one of: "empty host", "invalid
// international domain name", "invalid port number", "invalid IPv4 address", "invalid IPv6
// address", "invalid domain character", "relative URL without a base", "relative URL with a
// cannot-be-a-base base", "URLs more than 4 GB are not supported". Callers put their own context
// in front; `invalid_url` gives the usual "invalid URL \"x\": <reason>".
//
// Inputs are bounded only by the 4 GB limit on the serialization; the parser is linear in the
// input, so callers bound what they accept from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tav::url {

namespace internal {
class UrlParser;
}

// What a URL's host is. `kNone` when the URL has no host at all ("mailto:x", "foo:/p"); `kEmpty`
// for the empty host of "file:///p" and "foo:///p".
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A parsed, absolute URL, made by `parse` only. Its components are kept in serialized form; `href()` is the
// whole URL.
class Url {
 public:
  // The lower-case scheme, without the ":".
  std::string_view scheme() const { return scheme_; }
  // Percent-encoded user name and password; empty when absent.
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  // The serialized host: lower-case ASCII domain, dotted IPv4, bracketed IPv6 ("[::1]"), or the
  // opaque host as written. Nothing when the URL has no host; empty for the empty host.
  std::optional<std::string_view> host() const;
  HostKind host_kind() const { return host_kind_; }
  // The port, nothing when absent or when it was the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port when the URL has none and the scheme has one.
  std::optional<std::uint16_t> port_or_known_default() const;
  // The serialized path: "/a/b" for a URL with path segments (possibly empty), the text after the
  // scheme for a URL with an opaque path ("blank" of "about:blank").
  std::string_view path() const { return path_; }
  // True for URLs such as "mailto:x", "data:,x" and "javascript:x", whose path is no list of segments.
  bool has_opaque_path() const { return has_opaque_path_; }
  // The query without its "?" and the fragment without its "#"; nothing when absent.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  // True for http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The whole URL in serialized form.
  const std::string& href() const { return href_; }
  // The ASCII serialization of the URL's origin: "scheme://host[:port]" for http, https, ws, wss and
  // ftp, the origin of the wrapped URL for a blob URL that wraps an http or https URL, and "null"
  // for every other (opaque) origin, blob URLs wrapping ftp, ws, wss or blob URLs included.
  std::string origin() const;

  friend bool operator==(const Url& left, const Url& right) { return left.href_ == right.href_; }

 private:
  friend class internal::UrlParser;

  // Only the parser makes URLs, so every `Url` is a parsed one.
  Url() = default;

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::None;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool has_opaque_path_ = false;
};

// Parses `input` as an absolute URL, or as a reference relative to `base` when one is given.
// Leading and trailing C0 controls and spaces and every tab and newline are ignored; invalid UTF-8
// is read as U+FFFD. Fails with one of the reasons listed above.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme (80, 443, 21); nothing for other schemes and for file.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// `bytes` with every "%XX" (two hex digits) replaced by its byte; other "%" stay as they are. The
// result may be any bytes, UTF-8 or not.
std::string percent_decode(std::string_view bytes);

// The failure of a URL text that did not parse: "invalid URL <input quoted>: <reason>".
Error invalid_url(std::string_view input, const Error& reason);

}  // namespace tav::url
