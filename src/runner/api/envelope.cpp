#include "runner/api/envelope.h"

#include <string>

namespace tav::runner::api {

std::string envelope_to_json(const Envelope& envelope) { return json::write_compact(envelope); }

Result<Envelope> envelope_from_json(std::string_view text) { return json::read_text<Envelope>(text); }

}  // namespace tav::runner::api
