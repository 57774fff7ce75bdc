// libFuzzer entry point for the runner's reading of answer lines. Properties: no crash; a line that
// reads is written back by the worker's writer to a line that reads to the same answer; and an
// answer value that decodes as one of the answer records encodes to a value that decodes to the
// same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "desktop/protocol/answer.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/node.h"
#include "desktop/protocol/readiness.h"
#include "desktop/protocol/response.h"
#include "desktop/protocol/session.h"

namespace tav::desktop::protocol {
namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool same_answer(const Response& left, const Response& right) {
  if (left.id != right.id || left.err != right.err) return false;
  if (left.ok.has_value() != right.ok.has_value()) return false;
  return !left.ok || json::strictly_equal(*left.ok, *right.ok);
}

template <typename T>
void check_record(const json::Value& ok) {
  const Result<T> record = decode_answer<T>(ok);
  if (!record) return;
  const json::Value value = encode_answer(record.value());
  const Result<T> again = decode_answer<T>(value);
  if (!again || !(again.value() == record.value())) {
    fail("an answer record does not read back", json::write_compact(value));
  }
}

template <typename... T>
void check_records(const json::Value& ok) {
  (check_record<T>(ok), ...);
}

int answer_line(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Result<Response> response = deserialize_response(input);
  if (!response) return 0;
  std::string line;
  serialize_response(response.value(), line);
  const Result<Response> again = deserialize_response(line);
  if (!again) fail("an answer line does not read back", line + " (" + again.error().text() + ")");
  if (!same_answer(again.value(), response.value())) fail("an answer line reads back differently", line);
  if (!response.value().ok) return 0;
  check_records<Rect, Window, App, Element, std::optional<Element>, std::vector<App>, std::vector<Window>,
                Hello, Screen, DesktopNow, Usable, Interrupt, Interruption, Watched, Image, TableData, Acted,
                Readiness, Refusal, Cleaned, Node>(*response.value().ok);
  return 0;
}

}  // namespace
}  // namespace tav::desktop::protocol

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return tav::desktop::protocol::answer_line(data, size);
}
