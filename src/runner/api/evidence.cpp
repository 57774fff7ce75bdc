#include "runner/api/evidence.h"

#include <fmt/core.h>

#include <utility>

#include "base/json/record.h"

namespace tav::runner::api {
namespace {

constexpr std::size_t kSlugChars = 48;

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void trim_trailing_hyphens(std::string& text) {
  while (!text.empty() && text.back() == '-') text.pop_back();
}

}  // namespace

std::string server_evidence_part(const Uuid& run_id, std::size_t position) {
  return fmt::format("{}-{}", run_id.to_string(), position);
}

std::string evidence_slug(std::string_view text) {
  std::string slug;
  // Every byte that is no ASCII letter or digit, those of non-ASCII characters included, joins a
  // run of others that becomes one "-"; a leading run is never written.
  bool pending_hyphen = false;
  for (const char c : text) {
    if (!is_ascii_letter_or_digit(c)) {
      pending_hyphen = !slug.empty();
      continue;
    }
    if (pending_hyphen) slug += '-';
    pending_hyphen = false;
    slug += ascii_lower(c);
  }
  if (slug.size() > kSlugChars) slug.resize(kSlugChars);
  trim_trailing_hyphens(slug);
  if (slug.empty()) return "step";
  return slug;
}

std::string step_evidence_file(std::size_t step_position, std::string_view step_name,
                               std::optional<std::string_view> label, std::string_view extension) {
  std::string name = fmt::format("{:02}-{}", step_position + 1, evidence_slug(step_name));
  if (label) name += "-" + evidence_slug(*label);
  name += '.';
  name += extension;
  return name;
}

std::string log_evidence_file(EvidenceKind kind) { return fmt::format("{}.json", json::enum_name(kind)); }

std::string frame_evidence_file(std::uint32_t frame_number) {
  return fmt::format("frames/{:04}.jpg", frame_number);
}

std::optional<std::size_t> add_evidence(RunResult& result, EvidenceKeeping& keeping, NewEvidence entry) {
  const std::uint64_t size = entry.bytes.size();
  if (keeping.budget) {
    const std::uint64_t room =
        *keeping.budget > keeping.kept_bytes ? *keeping.budget - keeping.kept_bytes : 0;
    if (size > room) return std::nullopt;
  }
  keeping.kept_bytes += size;
  const std::size_t position = result.evidence.size();
  if (entry.taken_by_step && entry.step < result.steps.size()) {
    result.steps[static_cast<std::size_t>(entry.step)].evidence.push_back(position);
  }
  std::string part =
      keeping.budget ? server_evidence_part(result.run_id, position) : std::move(entry.file_name);
  result.evidence.push_back(Evidence{
      .part = std::move(part),
      .step = entry.step,
      .kind = entry.kind,
      .media_type = std::move(entry.media_type),
      .bytes = std::move(entry.bytes),
  });
  return position;
}

}  // namespace tav::runner::api
