// The script's waits for what happens in the run's pages: `waitFor({ page })`, `waitFor({ response
// [, method] })`, `waitFor({ dialog })` and `waitFor({ download })`. Responses, dialogs and
// downloads count only from the last input action on (the mark of the page event log), and one
// logged event satisfies one wait only. Every wait is bounded by its deadline and ends as soon as
// the run is over (a stopped error, the run's control holding the reason).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/api/step_error.h"
#include "runner/page/run_gate.h"

namespace tav::runner {

struct OpenedContext;

// The text of a PDF file, at most `limit` characters; none when it has no text to give.
using PdfText = std::function<std::optional<std::string>(std::span<const std::uint8_t> bytes, std::size_t limit)>;

// What a wait needs of the step it serves, and what it leaves for the step's record.
struct WaitContext {
  const RunGate* gate = nullptr;
  OpenedContext* browser = nullptr;  // none when the run's surface is not a browser page
  SecretMask secrets;
  PdfText pdf_text;
  // Left by the wait: a short summary of what was found, and the page concerned.
  std::optional<json::Value> summary;
  std::optional<std::uint64_t> page_number;
};

// The deadline of one wait: the run's deadline, or now plus `limit_ms` (whole milliseconds) when
// that is a finite, non-negative number, but never later than the run's deadline.
std::chrono::steady_clock::time_point step_deadline(const RunGate& gate, std::optional<double> limit_ms);

// `waitFor(object, options)` for the kinds "page", "response", "dialog" and "download": the value
// for the script, or the step's error.
boost::asio::awaitable<StepResult<json::Value>> wait_for(WaitContext& context, std::string_view kind,
                                                         const json::Value& object, const json::Value& options);

// The text of a downloaded file for the script: a PDF's extracted text, or the first 65536 bytes of
// a UTF-8 file without NUL bytes (cut back to a character boundary), masked; none for files over
// 1 MiB and for other files.
std::optional<std::string> download_text(std::string_view name, std::span<const std::uint8_t> bytes,
                                         const SecretMask& secrets, const PdfText& pdf_text);

// Whether a file is a PDF: "%PDF-" after an optional byte order mark and at most 16 bytes of white
// space, or a name ending in ".pdf" (any case) with "%PDF-" in its first 1024 bytes.
bool is_pdf(std::string_view name, std::span<const std::uint8_t> bytes);

}  // namespace tav::runner
