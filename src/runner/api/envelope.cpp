#include "runner/api/envelope.h"

#include <string>

#include "base/digest.h"

namespace tav::runner::api {

FileRef make_file_ref(std::string_view content) { return FileRef{content.size(), sha256_hex(content)}; }

bool content_matches(const FileRef& ref, std::string_view content) {
  if (content.size() != ref.size) return false;
  return sha256_hex(content) == ref.sha256;
}

Envelope make_envelope(const RunResult& result) {
  Envelope envelope;
  envelope.files.reserve(result.evidence.size());
  for (const Evidence& entry : result.evidence) envelope.files.push_back(make_file_ref(entry.bytes));
  envelope.result = result;
  // The contents are stored beside the envelope, never inside it.
  for (Evidence& entry : envelope.result.evidence) std::string().swap(entry.bytes);
  return envelope;
}

std::string envelope_to_json(const Envelope& envelope) { return json::write_compact(envelope); }

Result<Envelope> envelope_from_json(std::string_view text) { return json::read_text<Envelope>(text); }

}  // namespace tav::runner::api
