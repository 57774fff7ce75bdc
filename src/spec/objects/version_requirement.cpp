/*
 * Turns requirement text into a list of comparators, or into the error of the first piece that
 * fails. parse_version_requirement cuts the text at commas and hands each trimmed piece to
 * parse_comparator. That strips the operator, splits the rest at the first "-", lets read_core
 * fill the numbers from the front part and checks the back part with is_pre_release. The helpers
 * pass views into the caller's text; only the pre-release and the kept agentVersions text are
 * copied out.
 */
#include "spec/objects/version_requirement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/text/quote.h"

namespace tav::spec {
namespace {

// Two-character operators first, so that ">=" is not read as ">" followed by "=1".
constexpr std::array<std::pair<std::string_view, VersionOp>, 7> kOperators = {{
    {">=", VersionOp::GreaterEq},
    {"<=", VersionOp::LessEq},
    {">", VersionOp::Greater},
    {"<", VersionOp::Less},
    {"=", VersionOp::Exact},
    {"~", VersionOp::Tilde},
    {"^", VersionOp::Caret},
}};

// Indexed by the same position as `numbers` in read_core, so the two must keep the same order.
constexpr std::array<std::string_view, 3> kNumberNames = {"major", "minor", "patch"};

bool version_is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_version_digit(char c) { return c >= '0' && c <= '9'; }
bool is_wildcard(std::string_view part) { return part == "*" || part == "x" || part == "X"; }

// Only spaces and tabs go; a newline stays in the text and makes the version invalid.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && version_is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && version_is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Dot-separated identifiers of ASCII letters, digits and "-", none empty, numeric ones without a
// leading zero.
bool is_pre_release(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty text as well as a stray dot: "rc.", ".1" and "rc..1" all yield an empty
    // identifier.
    if (identifier.empty()) return false;
    const bool valid_chars = std::all_of(identifier.begin(), identifier.end(), [](char c) {
      return is_version_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (!valid_chars) return false;
    const bool numeric = std::all_of(identifier.begin(), identifier.end(), is_version_digit);
    // "rc.0" passes and "rc.01" fails; "0a1" passes because it is not all digits.
    if (numeric && identifier.size() > 1 && identifier.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view name) {
  // Must come before from_chars, which would stop quietly at the first non-digit; after this check
  // the one failure left for it is overflow, as with 18446744073709551616.
  if (part.empty() || !std::all_of(part.begin(), part.end(), is_version_digit)) {
    return make_error("invalid {} version number {}", name, text::quoted(part));
  }
  if (part.size() > 1 && part.front() == '0') {
    return make_error("leading zero in {} version number {}", name, text::quoted(part));
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) {
    return make_error("{} version number {} is too large", name, text::quoted(part));
  }
  return value;
}

// The numbers of `core` ("1", "1.2", "1.x", "1.2.3") into `comparator`.
Result<void> read_core(std::string_view core, std::string_view version, VersionComparator& comparator) {
  // Pointers to the optionals let the loop fill them by position; a wildcard or a number left out
  // leaves its optional unset.
  std::array<std::optional<std::uint64_t>*, 3> numbers = {&comparator.major, &comparator.minor,
                                                          &comparator.patch};
  std::size_t index = 0;
  bool after_wildcard = false;
  std::size_t start = 0;
  while (true) {
    if (index == numbers.size()) {
      return make_error("version {} has more than three numbers", text::quoted(version));
    }
    const std::size_t dot = core.find('.', start);
    const std::string_view part =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (is_wildcard(part)) {
      // Once set, only further wildcards may follow: "1.x.x" reads, "1.x.3" fails. The numbers
      // that are set thus form a prefix, and a set patch implies a set major and minor, which
      // parse_comparator relies on.
      after_wildcard = true;
    } else if (after_wildcard) {
      return make_error("a number cannot follow a wildcard in {}", text::quoted(version));
    } else {
      TAV_TRY(*numbers[index], parse_number(part, kNumberNames[index]));
    }
    ++index;
    if (dot == std::string_view::npos) return ok();
    start = dot + 1;
  }
}

std::string_view version_op_name(VersionOp op) {
  for (const auto& [text, candidate] : kOperators) {
    if (candidate == op) return text;
  }
  return "";
}

Result<VersionComparator> parse_comparator(std::string_view text) {
  VersionComparator comparator;
  bool has_operator = false;
  // At most one operator is taken: ">=>1" leaves ">1", which then fails as a major number.
  for (const auto& [op_text, op] : kOperators) {
    if (!text.starts_with(op_text)) continue;
    comparator.op = op;
    has_operator = true;
    text = trim_blanks(text.substr(op_text.size()));
    break;
  }
  // The piece is not empty on entry, so this happens only when an operator stood alone, as in
  // ">=".
  if (text.empty()) return make_error("{} needs a version", version_op_name(comparator.op));
  // Also catches a forgotten comma: ">=1 <2" leaves "1 <2" after the operator.
  if (std::any_of(text.begin(), text.end(), version_is_blank)) {
    return make_error("unexpected blank in version {}", text::quoted(text));
  }
  // Checked before the split, so that "1.2.3+b1" is reported as build metadata and not as an
  // invalid patch number.
  if (text.find('+') != std::string_view::npos) {
    return make_error("build metadata has no place in a requirement: {}", text::quoted(text));
  }
  // The first "-" ends the core, and later ones belong to the pre-release: "1.2.3-rc-1" gives
  // "1.2.3" and "rc-1".
  const std::size_t minus = text.find('-');
  const std::string_view core = text.substr(0, minus);
  TAV_TRY(read_core(core, text, comparator));
  // A bare "*" passes and keeps the default Caret with no numbers set, while "^*" and ">=*" fail
  // here.
  if (has_operator && !comparator.major) {
    return make_error("{} needs a version number, not a wildcard", version_op_name(comparator.op));
  }
  if (minus != std::string_view::npos) {
    // Refuses "1.2-rc" and "1.2.x-rc" alike, since both leave patch unset.
    if (!comparator.patch) return make_error("a pre-release needs major.minor.patch: {}", text::quoted(text));
    const std::string_view pre_release = text.substr(minus + 1);
    if (!is_pre_release(pre_release)) return make_error("invalid pre-release {}", text::quoted(pre_release));
    comparator.pre_release = std::string(pre_release);
  }
  return comparator;
}

}  // namespace

Result<VersionRequirement> parse_version_requirement(std::string_view text) {
  if (trim_blanks(text).empty()) return make_error("empty version requirement");
  VersionRequirement requirement;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim_blanks(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // `start` is 0 only for the first piece, so ",<2" is faulted before the comma, "1,,2" and "1,"
    // after it.
    if (piece.empty()) {
      return Error(start == 0 ? "empty comparator before \",\"" : "empty comparator after \",\"");
    }
    // Tested before parsing, so a 33rd comparator fails whatever it says.
    if (requirement.comparators.size() == kMaxVersionComparators) {
      return make_error("more than {} comparators", kMaxVersionComparators);
    }
    TAV_TRY(auto comparator, parse_comparator(piece));
    requirement.comparators.push_back(std::move(comparator));
    if (comma == std::string_view::npos) return requirement;
    // After a trailing comma this equals the text's size, which substr accepts; the empty piece is
    // then refused on the next round.
    start = comma + 1;
  }
}

Result<AgentVersions> parse_agent_versions(std::string_view text) {
  auto requirement = parse_version_requirement(text);
  // Quotes the whole text, because the inner message may name just one part of it.
  if (!requirement) return make_error("agentVersions {}: {}", text::quoted(text), requirement.error().text());
  return AgentVersions{.text = std::string(text), .requirement = std::move(requirement).value()};
}

}  // namespace tav::spec
