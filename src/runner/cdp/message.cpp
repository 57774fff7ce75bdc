/*
 * Turns commands into wire text and frames from the browser into answers or events. A frame is
 * normally parsed whole and then sorted by its members; two cheap looks at a frame's raw text can
 * pick out a console event or an answer's id without parsing. When the id is already known, the
 * answer can instead be read in place, with its result going straight to the caller's reader. Both
 * ways of reading try the text as it came first, and only after a failure try again with lone
 * surrogate escapes replaced. The functions share no state; everything they need is passed in.
 */
#include "runner/cdp/message.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "base/json/members.h"

namespace tav::runner::cdp {
namespace {

using json::find_member;

// The id of an answer that cannot be read whole. Every other member is skipped, which follows any
// depth of nesting.
struct AnswerId {
  std::optional<std::uint64_t> id;
};

}  // namespace
}  // namespace tav::runner::cdp

// The namespaces are closed around this because a specialization has to stand in a namespace that
// encloses `tav::json`. It comes before `read_frame`, which reads an `AnswerId`.
template <>
struct tav::json::Record<tav::runner::cdp::AnswerId> {
  static constexpr std::string_view name = "AnswerId";
  static constexpr auto members = std::tuple{optional("id", &tav::runner::cdp::AnswerId::id)};
};

namespace tav::runner::cdp {
namespace {

// Gives 0 to 15, or -1 for any other character: 'd' gives 3 + 10 = 13.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at `at`, or -1 when none starts there.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (const char c : text.substr(at + 2, 4)) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Both surrogate tests are false for the -1 of `escaped_unit`, so callers need no check of their
// own.
bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with the escape of every lone surrogate replaced by that of U+FFFD (of the same length), or
// nothing when it has none. Outside strings a backslash is never valid, so escapes are found by
// pairing backslashes from the start, without following the strings.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  std::optional<std::string> replaced;
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos) {
    const long unit = escaped_unit(text, at);
    std::size_t length = unit < 0 ? 2 : 6;
    const bool pair = is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + 6));
    if (pair) {
      length = 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      // The copy is made at the first lone surrogate only. The search goes on in `text`, and its
      // offsets fit the copy because each replacement is also six characters long.
      if (!replaced) replaced.emplace(text);
      replaced->replace(at, 6, "\\ufffd");
    }
    at = text.find('\\', at + length);
  }
  return replaced;
}

// The state of one answer read in place: the caller's reader and the failure the answer gives.
struct AnswerInPlace {
  const ResultReader* read = nullptr;
  std::optional<std::string> failure;
};

// Walks the answer's top-level members in whatever order they come. False means that the input has
// failed and ends the read; an "error" member is not such a failure but is kept in `failure`, and
// reading goes on to the end of the object.
bool read_answer_members(json::Input& in, void* out) {
  auto& answer = *static_cast<AnswerInPlace*>(out);
  if (!in.begin_object()) return false;
  while (true) {
    std::string_view name;
    bool has_member = false;
    if (!in.next_member(name, has_member)) return false;
    if (!has_member) return true;
    if (name == "result") {
      if (!(*answer.read)(in)) return false;
    } else if (name == "error") {
      json::Value error;
      if (!in.take_any(error)) return false;
      // `text` points into `error`, which ends with this branch, so the message is copied out.
      const auto* text = json::find_text_member(error, "message");
      answer.failure = text != nullptr ? *text : std::string("error");
    } else if (!in.skip()) {
      return false;
    }
  }
}

// `out` is the address of a pointer to the reader, not of the reader itself: the extra level
// carries a const reader through `void*` without casting its const away.
bool read_result_erased(json::Input& in, void* out) {
  return (**static_cast<const ResultReader* const*>(out))(in);
}

bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string_view> console_event_session(std::string_view frame) {
  constexpr std::string_view kMethodStart = R"({"method":")";
  constexpr std::string_view kSessionMember = R"(,"sessionId":")";
  constexpr std::string_view kFrameEnd = R"("})";
  constexpr std::string_view kConsoleMethods[] = {"Runtime.consoleAPICalled", "Runtime.exceptionThrown",
                                                  "Log.entryAdded"};
  if (!frame.starts_with(kMethodStart) || !frame.ends_with(kFrameEnd)) return std::nullopt;
  const std::string_view method = frame.substr(kMethodStart.size());
  const bool console =
      std::any_of(std::begin(kConsoleMethods), std::end(kConsoleMethods), [&](std::string_view name) {
        // The closing quote and comma must follow, so a longer method name that merely starts with
        // one of these does not match.
        return method.starts_with(name) && method.substr(name.size()).starts_with("\",");
      });
  if (!console) return std::nullopt;
  // A quote inside a string is escaped, so the member's unescaped quotes are the frame's own: the
  // last member of the object that the final brace closes.
  const std::string_view body = frame.substr(0, frame.size() - kFrameEnd.size());
  const auto member = body.rfind(kSessionMember);
  if (member == std::string_view::npos) return std::nullopt;
  const std::string_view id = body.substr(member + kSessionMember.size());
  // An id made of these characters alone holds no quote or backslash, so it runs unbroken up to
  // the quote in `kFrameEnd`. The view returned points into `frame` and lives no longer than its
  // bytes.
  if (id.empty() || !std::all_of(id.begin(), id.end(), is_id_char)) return std::nullopt;
  return id;
}

std::optional<std::uint64_t> leading_answer_id(std::string_view frame) {
  constexpr std::string_view kIdStart = R"({"id":)";
  // More digits than any 64-bit id has: not an id of ours.
  constexpr std::size_t kMaxIdDigits = 19;
  if (!frame.starts_with(kIdStart)) return std::nullopt;
  std::uint64_t id = 0;
  std::size_t at = kIdStart.size();
  // Nineteen digits cannot overflow, as 9999999999999999999 is below 2^64. A twentieth digit stays
  // unread and then fails the check for a comma or brace.
  for (; at < frame.size() && at - kIdStart.size() < kMaxIdDigits && frame[at] >= '0' && frame[at] <= '9';
       ++at) {
    id = id * 10 + static_cast<std::uint64_t>(frame[at] - '0');
  }
  const std::size_t digits = at - kIdStart.size();
  // JSON allows no leading zeros: "0" is taken, "07" is not.
  if (digits == 0 || (digits > 1 && frame[kIdStart.size()] == '0')) return std::nullopt;
  if (at >= frame.size() || (frame[at] != ',' && frame[at] != '}')) return std::nullopt;
  return id;
}

CdpAnswer read_answer_frame(std::string_view frame, std::uint64_t id, const ResultReader& read) {
  CdpAnswer answer;
  answer.id = id;
  AnswerInPlace state{&read, std::nullopt};
  auto outcome = json::detail::read_text_document(frame, &read_answer_members, &state);
  if (!outcome) {
    if (const auto repaired = replace_lone_surrogate_escapes(frame)) {
      // The first pass may have stored a failure before it broke off, so the second starts from a
      // fresh state.
      state = AnswerInPlace{&read, std::nullopt};
      outcome = json::detail::read_text_document(*repaired, &read_answer_members, &state);
    }
  }
  if (!outcome) {
    // An unreadable frame reports the reading error, even if an "error" member had been read
    // before it.
    answer.failure = "the browser's answer could not be read (" + outcome.error().text() + ")";
  } else {
    answer.failure = std::move(state.failure);
  }
  return answer;
}

std::optional<std::string> read_result_value(const json::Value& result, const ResultReader& read) {
  const ResultReader* reader = &read;
  const auto outcome = json::detail::read_value_document(result, &read_result_erased, &reader);
  if (!outcome) return "the browser's answer could not be read (" + outcome.error().text() + ")";
  return std::nullopt;
}

std::string CdpError::text() const {
  if (kind_ == Kind::Closed) return "browser connection closed";
  return method_ + ": " + message_;
}

std::string write_command(std::uint64_t id, std::string_view method, const json::Value& params,
                          const std::optional<std::string>& session_id) {
  // Written member by member, so that the parameters are not copied into a command value first.
  std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":";
  text += json::write_compact(json::Value(method));
  text += ",\"params\":";
  // Null parameters are sent as an empty object: id 7 with method "Page.enable" gives
  // {"id":7,"method":"Page.enable","params":{}}.
  text += params.is_null() ? "{}" : json::write_compact(params);
  if (session_id) {
    text += ",\"sessionId\":";
    text += json::write_compact(json::Value(*session_id));
  }
  text += '}';
  return text;
}

CdpMessage read_frame(std::string_view frame) {
  auto value = json::parse(frame);
  if (value) return read_message(std::move(value).value());
  const auto repaired = replace_lone_surrogate_escapes(frame);
  if (repaired) {
    // `frame` now views `repaired`, which lives to the end of the function. The id below is thus
    // read from the repaired text, and the error reported is that of the second parse.
    frame = *repaired;
    value = json::parse(frame);
    if (value) return read_message(std::move(value).value());
  }
  const auto answer_id = json::read_text<AnswerId>(frame);
  if (!answer_id || !answer_id.value().id) return std::monostate{};
  CdpAnswer answer;
  answer.id = *answer_id.value().id;
  answer.failure = "the browser's answer could not be read (" + value.error().text() + ")";
  return answer;
}

CdpMessage read_message(json::Value message) {
  // The id is tested before the method, so a message with both is an answer. An id of another
  // kind, such as -1 or "7", does not end the matter: the message can still be an event.
  if (const auto* id = find_member(message, "id"); id != nullptr && id->is_number_unsigned()) {
    CdpAnswer answer;
    answer.id = id->get<std::uint64_t>();
    // An error wins over a result: when both are present, the result is left out.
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
  // Moving the name out is fine because `message` is owned here and "method" is not looked up
  // again.
  event.method = std::move(method->get_ref<std::string&>());
  if (const auto* session = find_member(message, "sessionId"); session != nullptr && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  if (auto* params = find_member(message, "params")) event.params = std::move(*params);
  return event;
}

}  // namespace tav::runner::cdp
