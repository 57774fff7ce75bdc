/*
 * Builds the multipart body that carries results and their evidence, and interprets the receipts
 * that come back. build_results_form checks each media type, moves the bytes into parts and picks
 * a boundary last; content_type() and body() then both write that same boundary, so it must not
 * change between the two calls. The media type check is a small parser whose take_ helpers consume
 * from the front of one shared view.
 */
#include "agent/wire/results.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "base/encoding.h"
#include "base/text/quote.h"

namespace tav::agent::wire {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Takes a token (one or more token characters) from the front of `text`.
bool take_token(std::string_view& text) {
  // When nothing matches, the view is left as it was, so a caller can try another form at the same
  // place.
  std::size_t length = 0;
  while (length < text.size() && is_token_char(text[length])) ++length;
  text.remove_prefix(length);
  return length > 0;
}

// Takes a quoted string from the front of `text`: DQUOTE *( qdtext / "\" char ) DQUOTE.
bool take_quoted_string(std::string_view& text) {
  if (text.empty() || text.front() != '"') return false;
  for (std::size_t index = 1; index < text.size(); ++index) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall under the control
    // character test below.
    const auto c = static_cast<unsigned char>(text[index]);
    if (c == '"') {
      text.remove_prefix(index + 1);
      return true;
    }
    // The character after a backslash is stepped over here, so an escaped quotation mark does not
    // end the string. A backslash as the last character leaves the string unclosed and fails.
    if (c == '\\') {
      ++index;
      if (index == text.size()) return false;
      const auto escaped = static_cast<unsigned char>(text[index]);
      if ((escaped < 0x20 && escaped != '\t') || escaped == 0x7f) return false;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return false;
}

void skip_optional_white_space(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// A part header's quoted value: the name as UTF-8, with the three characters that would end the
// quoted string or the header line written percent-encoded, as browsers send them.
std::string quoted_header_value(std::string_view value) {
  std::string quoted = "\"";
  for (const char c : value) {
    switch (c) {
      case '"':
        quoted += "%22";
        break;
      case '\r':
        quoted += "%0D";
        break;
      case '\n':
        quoted += "%0A";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::string new_boundary() {
  // Sixteen random bytes become 32 hex digits, giving a boundary of 40 characters, within the 70
  // that multipart allows.
  const auto random = Uuid::new_v4().bytes();
  return "tavolin-" + hex_encode(std::span(random.data(), random.size()));
}

bool boundary_occurs_in(const std::vector<FormPart>& parts, std::string_view boundary) {
  return std::any_of(parts.begin(), parts.end(), [boundary](const FormPart& part) {
    return part.body.find(boundary) != std::string::npos;
  });
}

}  // namespace

bool is_valid_media_type(std::string_view text) {
  if (!take_token(text) || text.empty() || text.front() != '/') return false;
  text.remove_prefix(1);
  if (!take_token(text)) return false;
  // Each round takes one parameter. For "text/plain; charset=utf-8" the first round consumes ";
  // charset=utf-8" and the second finds the end and accepts.
  while (true) {
    skip_optional_white_space(text);
    if (text.empty()) return true;
    if (text.front() != ';') return false;
    text.remove_prefix(1);
    skip_optional_white_space(text);
    // An empty parameter is allowed, so "text/plain;" and "text/plain;;a=b" both pass.
    if (text.empty() || text.front() == ';') continue;
    if (!take_token(text) || text.empty() || text.front() != '=') return false;
    text.remove_prefix(1);
    if (!take_token(text) && !take_quoted_string(text)) return false;
  }
}

std::string ResultsForm::content_type() const {
  return fmt::format("multipart/form-data; boundary={}", boundary);
}

std::string ResultsForm::body() const {
  std::string body;
  for (const FormPart& part : parts) {
    body += fmt::format("--{}\r\nContent-Disposition: form-data; name={}", boundary,
                        quoted_header_value(part.name));
    if (part.file_name) body += fmt::format("; filename={}", quoted_header_value(*part.file_name));
    body += fmt::format("\r\nContent-Type: {}\r\n\r\n", part.content_type);
    body += part.body;
    // This line break belongs to the delimiter that follows, not to the part, so the bytes arrive
    // without an added ending.
    body += "\r\n";
  }
  body += fmt::format("--{}--\r\n", boundary);
  return body;
}

Result<ResultsForm> build_results_form(std::string results_json, std::vector<EvidencePart> evidence) {
  ResultsForm form;
  form.parts.reserve(evidence.size() + 1);
  form.parts.push_back(
      FormPart{.name = "results", .content_type = "application/json", .body = std::move(results_json)});
  for (EvidencePart& entry : evidence) {
    // body() writes the media type into a header line unescaped, so a line break in it would split
    // the header; the parser admits none.
    if (!is_valid_media_type(entry.media_type)) {
      return make_error("evidence {}: invalid media type {}", entry.part, text::quoted(entry.media_type));
    }
    form.parts.push_back(FormPart{
        .name = entry.part,
        .file_name = entry.part,
        .content_type = std::move(entry.media_type),
        .body = std::move(entry.bytes),
    });
  }
  // Runs after all bytes are in the form, because the search reads the parts. A boundary found
  // inside a body would end that part early, so another is drawn.
  do {
    form.boundary = new_boundary();
  } while (boundary_occurs_in(form.parts, form.boundary));
  return form;
}

Result<ResultsResponse> read_results_response(std::string_view body) {
  return json::read_text<ResultsResponse>(body);
}

ReceiptAction receipt_action(const Receipt& receipt) {
  if (receipt.status != ReceiptStatus::Rejected) return ReceiptAction::Settled;
  // A rejection without a reason equals neither value and falls through to GiveUp.
  if (receipt.reason == ReceiptReason::EvidenceTooLarge || receipt.reason == ReceiptReason::EvidenceInvalid) {
    return ReceiptAction::ResendWithoutEvidence;
  }
  return ReceiptAction::GiveUp;
}

}  // namespace tav::agent::wire
