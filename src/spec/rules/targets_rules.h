// The rules of Targets documents: where the members come from and the attributes they carry.
//
// The source decides the mode: a connection with an Infoblox object is a query, a connection alone
// receives pushes, hosts alone picks hosts by a selector; anything else is invalid. In order (every
// broken rule one finding):
//
//   1 mode              an invalid mode ("targets.source"); query fields without an object
//   2 connection        a team slug ("spec.invalid_name"), in every mode
//   3 query fields      ipv4address: networks (IPv4 CIDR) or networkAttrs, no name or dnsView;
//                       record:host: a name glob, no network fields; views 1 to 256 bytes without
//                       controls ("targets.query")
//   4 max               1 to 20000 ("targets.max")
//   5 removedPercent    at most 100 ("targets.limits")
//   6 attrs             names [a-z][a-z0-9_]*, not key, address or name; expressions that the mode
//                       can fill ("targets.attr"), not judged in the invalid mode
//
// Values that reach an Infoblox WAPI query (attribute names) are kept free of the characters its
// query syntax gives meaning to.
#pragma once

#include <string_view>

#include "spec/objects/targets.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_targets(Validation& check, const Targets& targets);

// 1 to 128 bytes without controls and without "=", "~", "," and "&".
bool check_wapi_text(std::string_view text);

// "a.b.c.d/n": a strict dotted-decimal IPv4 address (no leading zeros) and a prefix length of an
// optional "+" and digits up to 32 (leading zeros allowed). Bits beyond the prefix are not looked at.
bool is_ipv4_network(std::string_view text);

inline constexpr std::uint32_t kMaxTargets = 20000;

}  // namespace tav::spec
