// The host parser and serializers: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url/url.h"

namespace tav::url::internal {

// A parsed host in its serialized form: a lower-case ASCII domain, dotted-decimal IPv4, bracketed
// and compressed IPv6, or an opaque host with its C0 controls and non-ASCII bytes percent-encoded.
struct Host {
  HostKind kind = HostKind::None;
  std::string text;
};

// Parses the host text of a URL. `is_opaque` is set for URLs of non-special schemes, whose hosts
// other than IPv6 addresses are kept as written. Fails with the reason the host was refused.
Result<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace tav::url::internal
