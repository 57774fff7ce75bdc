// The results request and its answer, and the spool record of a result not yet answered for.
//
// Results travel as a multipart/form-data body: a part "results" with the JSON array of the
// results, then one part per evidence entry carrying its bytes under the entry's `part` name. The
// server answers with one receipt per result. The spool's record of a result not yet answered for is
// the run result's own `runner::Envelope` (runner/api/envelope.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"
#include "base/uuid.h"

namespace tav::agent::wire {

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::string content_type;
  std::string body;
  friend bool operator==(const FormPart&, const FormPart&) = default;
};

// A multipart/form-data body (RFC 7578) with its boundary.
struct ResultsForm {
  std::string boundary;
  std::vector<FormPart> parts;

  // "multipart/form-data; boundary=<boundary>".
  std::string content_type() const;
  // The encoded body. Part names and file names are sent as UTF-8 in quoted strings, with a
  // quotation mark, CR and LF written as %22, %0D and %0A.
  std::string body() const;
};

// The bytes of one evidence entry of a posted result, with the entry's `part` and `media_type`.
struct EvidencePart {
  std::string part;
  std::string media_type;
  std::string bytes;
};

// The form of one post: `results_json` (the compact JSON array of the posted results, in posting
// order) as the part "results", then each evidence entry's bytes under its `part` name and file
// name with its media type, in the order given. Fails, before anything is sent, when a media type
// is not a valid media type ("evidence <part>: invalid media type <quoted>"). The boundary is fresh
// for each form and occurs in no part's bytes.
Result<ResultsForm> build_results_form(std::string results_json, std::vector<EvidencePart> evidence);

// Whether `text` is a media type: type "/" subtype, then parameters "; name=value" (RFC 9110).
bool is_valid_media_type(std::string_view text);

enum class ReceiptStatus : std::uint8_t { Stored, Duplicate, Rejected, Dropped };

enum class ReceiptReason : std::uint8_t {
  EvidenceTooLarge,
  EvidenceInvalid,
  Expired,
  NotAssigned,
  UnknownRequest,
  UnknownCase,
};

struct Receipt {
  Uuid run_id;
  ReceiptStatus status = ReceiptStatus::Stored;
  std::optional<ReceiptReason> reason;  // read only when `status` is `Rejected`
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

struct ResultsResponse {
  std::vector<Receipt> items;  // in no particular order
  friend bool operator==(const ResultsResponse&, const ResultsResponse&) = default;
};

// Reads the whole answer body of the results request.
Result<ResultsResponse> read_results_response(std::string_view body);

// What a poster does with a result that a receipt answers for.
enum class ReceiptAction : std::uint8_t {
  Settled,                // stored, duplicate or dropped: not posted again
  ResendWithoutEvidence,  // rejected for its evidence: posted again with every evidence list emptied
  GiveUp,                 // rejected for another reason, or for none
};
ReceiptAction receipt_action(const Receipt& receipt);

}  // namespace tav::agent::wire

template <>
struct tav::json::Enum<tav::agent::wire::ReceiptStatus> {
  static constexpr std::string_view name = "ReceiptStatus";
  static constexpr std::array<std::string_view, 4> names = {"stored", "duplicate", "rejected", "dropped"};
  static constexpr bool one_key_table = true;
};

template <>
struct tav::json::Enum<tav::agent::wire::ReceiptReason> {
  static constexpr std::string_view name = "ReceiptReason";
  static constexpr std::array<std::string_view, 6> names = {
      "evidence_too_large", "evidence_invalid", "expired", "not_assigned", "unknown_request", "unknown_case",
  };
  static constexpr bool one_key_table = true;
};

template <>
struct tav::json::Record<tav::agent::wire::Receipt> {
  using T = tav::agent::wire::Receipt;
  static constexpr std::string_view name = "Receipt";
  static constexpr auto members = std::tuple{
      required("run_id", &T::run_id),
      required("status", &T::status),
      optional("reason", &T::reason),
  };
};

template <>
struct tav::json::Record<tav::agent::wire::ResultsResponse> {
  using T = tav::agent::wire::ResultsResponse;
  static constexpr std::string_view name = "ResultsResponse";
  static constexpr auto members = std::tuple{
      required("items", &T::items),
  };
};
