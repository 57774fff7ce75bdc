// The rules of Usage documents, in this order (every broken rule one finding):
//
//   interval        a duration ("spec.invalid_duration") of at least an hour ("usage.interval"): the
//                   usage source reports whole hours
//   port            above 1023 ("usage.port")
//   apps.unmapped   "drop" or "bucket" ("usage.unmapped")
//   products        each name [a-z0-9_-]+, named once, not "other", the name unmatched applications
//                   are reported under ("usage.product_name"); at least one match pattern, each a
//                   glob ("usage.product_match")
//   web             at least one domain; each a glob, not "*" or empty, and no two reported under
//                   the same key ("usage.web_domains"); idleThreshold a duration
//
// A web domain is reported under its key: trimmed, without every leading "*.", ASCII lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "spec/objects/usage.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_usage(Validation& check, const Usage& usage);

// The key under which the usage of web domain `domain` is reported.
std::string web_domain_key(std::string_view domain);

inline constexpr std::uint64_t kMinUsageIntervalSeconds = 3600;
inline constexpr std::uint16_t kMinUsagePort = 1024;

}  // namespace tav::spec
