// DevTools messages: commands written by the runner, answers and events read from the browser.
//
// A command is compact JSON with its members in byte order of their names ("id", "method", "params",
// then "sessionId" for a command addressed to an attached target). An incoming frame is one JSON
// value; it is an answer when its "id" is a non-negative integer (no fraction, no exponent, within 64
// bits), else an event when its "method" is a string, else nothing.
//
// Frames are read as the browser writes them: an escape of a lone surrogate ("\ud800", which a page
// can put in any string it hands over) reads as U+FFFD. A frame that still cannot be read is dropped,
// unless it is an answer whose id can be read: that answer fails its command (a page can return a
// value nested deeper than the reader follows), so no command waits for an answer that has come.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json/value.h"

namespace tav::runner::cdp {

// The failure of one DevTools command.
class CdpError {
 public:
  enum class Kind { Closed, Protocol };

  // The connection to the browser has closed (or its writer has stopped).
  static CdpError closed() { return CdpError(Kind::Closed, {}, {}); }
  // The browser (or the routing, for a detached session) failed the command `method`.
  static CdpError protocol(std::string method, std::string message) {
    return CdpError(Kind::Protocol, std::move(method), std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& method() const { return method_; }
  const std::string& message() const { return message_; }

  // "browser connection closed", or the method, ": " and the message.
  std::string text() const;

  friend bool operator==(const CdpError&, const CdpError&) = default;

 private:
  CdpError(Kind kind, std::string method, std::string message)
      : kind_(kind), method_(std::move(method)), message_(std::move(message)) {}

  Kind kind_;
  std::string method_;
  std::string message_;
};

template <typename T>
using CdpResult = Result<T, CdpError>;

// The wire text of one command, without its NUL.
std::string write_command(std::uint64_t id, std::string_view method, const json::Value& params,
                          const std::optional<std::string>& session_id);

// An answer: the command's result, or its failure text (the error's "message", else "error").
struct CdpAnswer {
  std::uint64_t id = 0;
  std::optional<std::string> failure;
  json::Value result;  // null when the answer has none, or failed
};

// An event as the browser sent it.
struct CdpIncomingEvent {
  std::string method;
  std::optional<std::string> session_id;
  json::Value params;  // null when the message has none
};

using CdpMessage = std::variant<std::monostate, CdpAnswer, CdpIncomingEvent>;

// What one frame from the browser is (see the file comment).
CdpMessage read_frame(std::string_view frame);

// Reads a command's result where it stands in the answer's text, instead of as one whole value: for
// answers that would take many times their size as a value (a page's accessibility tree). Called
// with the input at the result, which it consumes; false, with the input's failure, when the text is
// not well-formed. It may be called again for one answer (on its text with lone surrogates
// replaced, or for a later "result" member), and then starts over.
using ResultReader = std::function<bool(json::Input& in)>;

// The id of an answer as the browser writes its answers, the id first: a look at the frame's start,
// without reading it. None for any other frame, including an answer written otherwise.
std::optional<std::uint64_t> leading_answer_id(std::string_view frame);

// The answer of `frame` (an answer whose id is `id`) with its result handed to `read` as the frame's
// text is read, so that no value of the whole result is made: its `result` stays null. A frame that
// cannot be read fails the answer, as `read_frame` does.
CdpAnswer read_answer_frame(std::string_view frame, std::uint64_t id, const ResultReader& read);

// Hands a result already read as a value (an answer that `read_frame` read) to `read`; the failure
// text when it cannot be read.
std::optional<std::string> read_result_value(const json::Value& result, const ResultReader& read);

// The session id of a console event ("Runtime.consoleAPICalled", "Runtime.exceptionThrown" or
// "Log.entryAdded") as the browser writes its events, its method first and its session id last: a
// look at both ends of the frame, without reading it. None for any other frame, including a console
// event written otherwise, which is read whole as every other frame is.
std::optional<std::string_view> console_event_session(std::string_view frame);

// What a parsed frame is (`std::monostate`: neither an answer nor an event). Takes the value over so
// that results and params are moved, not copied.
CdpMessage read_message(json::Value message);

}  // namespace tav::runner::cdp
