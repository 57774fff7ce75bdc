// What the parser and the host parser share: the reasons a URL is refused.
#pragma once

#include "base/error.h"

namespace tav::url::internal {

// Why a URL does not parse. Each has one fixed message, which callers put after their own context
// ("invalid URL \"x\": empty host").
enum class Failure {
  kEmptyHost,
  kInvalidDomainName,
  kInvalidPort,
  kInvalidIpv4,
  kInvalidIpv6,
  kInvalidDomainCharacter,
  kRelativeWithoutBase,
  kRelativeWithOpaqueBase,
  kTooLong,
};

Error failure_error(Failure failure);

}  // namespace tav::url::internal
