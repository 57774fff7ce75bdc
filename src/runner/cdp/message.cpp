#include "runner/cdp/message.h"

#include <utility>

#include "base/json/members.h"

namespace tav::runner {

using json::find_member;

std::string CdpError::text() const {
  if (kind_ == Kind::Closed) return "browser connection closed";
  return method_ + ": " + message_;
}

std::string write_command(std::uint64_t id, std::string_view method, const json::Value& params,
                          const std::optional<std::string>& session_id) {
  json::Value command = json::Value::object();
  command["id"] = id;
  command["method"] = method;
  command["params"] = params.is_null() ? json::Value::object() : params;
  if (session_id) command["sessionId"] = *session_id;
  return json::write_compact(command);
}

std::optional<json::Value> parse_frame(std::string_view frame) {
  auto value = json::parse(frame);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

CdpMessage read_message(json::Value message) {
  if (const auto* id = find_member(message, "id"); id != nullptr && id->is_number_unsigned()) {
    CdpAnswer answer;
    answer.id = id->get<std::uint64_t>();
    if (auto* error = find_member(message, "error")) {
      const auto* text = find_member(*error, "message");
      answer.failure = text != nullptr && text->is_string() ? text->get<std::string>() : "error";
    } else if (auto* result = find_member(message, "result")) {
      answer.result = std::move(*result);
    }
    return answer;
  }
  auto* method = find_member(message, "method");
  if (method == nullptr || !method->is_string()) return std::monostate{};
  CdpIncomingEvent event;
  event.method = std::move(method->get_ref<std::string&>());
  if (const auto* session = find_member(message, "sessionId"); session != nullptr && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  if (auto* params = find_member(message, "params")) event.params = std::move(*params);
  return event;
}

}  // namespace tav::runner
