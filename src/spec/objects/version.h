// Semantic versions (Semantic Versioning 2.0.0) as documents write them: strictly (a Layer's
// `upgradeTo`) or leniently, the way people write versions (v9, 9.5, 9.5.6-beta).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::spec {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without its "-"; empty when none
  std::string build;        // without its "+"; empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// `text` read as major.minor.patch with an optional "-" pre-release and "+" build, nothing around
// it: numbers without leading zeros (and within 64 bits), identifiers of ASCII letters, digits and
// "-", none empty, numeric pre-release identifiers without leading zeros.
std::optional<SemVer> parse_semver(std::string_view text);

// `text` without white space at both ends and without every leading lower-case "v", read as a
// version; failing that, a core of one or two numbers is completed with ".0" (9 -> 9.0.0,
// 9.5-rc1 -> 9.5.0-rc1) and read again. Nothing when no form reads; the caller words the failure.
std::optional<SemVer> parse_lenient_version(std::string_view text);

}  // namespace tav::spec
