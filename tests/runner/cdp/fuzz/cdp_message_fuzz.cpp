// libFuzzer entry point for the reader of the browser's DevTools messages. Properties: no crash at
// any depth of nesting; a frame that reads as JSON is read as that value says; one that does not is
// dropped, or fails its answer's command with the reason, unless an escaped lone surrogate was all
// that kept it from reading. The look at a console event's ends, which decides whether the frame is
// read at all, names the session that the frame, read whole, gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/cdp/message.h"

namespace {

[[noreturn]] void fail_property(const char* what, std::string_view frame) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(frame.size()), frame.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught by the sanitizers.
  const std::vector<char> buffer(data, data + size);
  const std::string_view frame(buffer.data(), buffer.size());
  const auto message = tav::runner::cdp::read_frame(frame);
  const auto console_session = tav::runner::cdp::console_event_session(frame);
  auto value = tav::json::parse(frame);
  if (value && console_session) {
    const auto* session =
        value.value().is_object() ? tav::json::find_member(value.value(), "sessionId") : nullptr;
    if (session == nullptr || !session->is_string() ||
        session->get_ref<const std::string&>() != *console_session) {
      fail_property("a console event's session read differently from its value", frame);
    }
  }
  if (value) {
    const auto expected = tav::runner::cdp::read_message(std::move(value).value());
    if (message.index() != expected.index()) fail_property("read differently from its value", frame);
    if (const auto* answer = std::get_if<tav::runner::cdp::CdpAnswer>(&message)) {
      const auto& other = std::get<tav::runner::cdp::CdpAnswer>(expected);
      if (answer->id != other.id || answer->failure != other.failure ||
          !tav::json::strictly_equal(answer->result, other.result)) {
        fail_property("answer read differently from its value", frame);
      }
    }
    return 0;
  }
  // Only the replacement of an escaped lone surrogate makes a frame that does not read readable.
  const auto* answer = std::get_if<tav::runner::cdp::CdpAnswer>(&message);
  const bool made_up = answer != nullptr && answer->failure &&
                       answer->failure->starts_with("the browser's answer could not be read (");
  if (!made_up && message.index() != 0 && frame.find("\\u") == std::string_view::npos) {
    fail_property("a frame that does not read was read", frame);
  }
  return 0;
}
