/*
 * Sorts DevTools events by method name and turns their JSON parameters into records of a
 * CaptureLog. Control enters at capture_page_event: console events are reduced to a level, a text
 * and a source that end in add_console, while "Network." events start a record or change, in
 * place, the one indexed under their session and request id. Members are read through find_member
 * and small typed readers that answer nullopt for a missing or mistyped one, so the handlers pick
 * defaults instead of checking shapes. No state is kept here; what links one event to the next is
 * the log's request index and the fields already set in a NetworkRecord, so the order of events
 * matters.
 */
#include "runner/capture/page_events.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/json/members.h"
#include "base/json/value.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "runner/api/value_conversions.h"
#include "runner/cdp/event_channel.h"

namespace tav::runner::capture {
namespace {

// Failure texts of page requests keep this many characters.
constexpr std::size_t kFailureChars = 64;
// One past the largest value that the 16-bit status of a record can hold.
constexpr std::uint64_t kStatusLimit = 65536;
constexpr std::string_view kEllipsis = "\u2026";

using json::find_member;

// Null counts as absent, as a member of the wrong type does.
bool is_present(const json::Value* value) { return value != nullptr && !value->is_null(); }

// The view points into the JSON value's own string, so it lasts no longer than the event's params;
// the handlers use it before they return.
std::optional<std::string_view> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

// Integers are taken as well as fractions, so a timestamp sent as 12 reads as 12.0.
std::optional<double> number_of(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// An integer written without fraction or exponent and not negative.
std::optional<std::uint64_t> unsigned_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A non-negative number may still be stored as signed. The sign is tested before the cast, which
  // would turn -1 into 18446744073709551615.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint16_t> status_of(const json::Value* value) {
  const auto status = unsigned_of(value);
  // The range is tested before narrowing: 70000 cast to 16 bits would be recorded as 4464, here it
  // counts as no status.
  if (!status || *status >= kStatusLimit) return std::nullopt;
  return static_cast<std::uint16_t>(*status);
}

// A failure text of a page request: masked, clipped, then cut to 64 characters.
std::optional<std::string> failure_of(const CaptureLog& log, const json::Value* value) {
  const auto text = text_of(value);
  if (!text) return std::nullopt;
  // The cut comes after the masking, so that kept_text sees the whole text and not a piece that
  // ends in the middle of something it would mask.
  return std::string(text::clip_chars(log.kept_text(*text), kFailureChars));
}

// The request's duration from its start to this event, when both are known.
void finish_request_timing(NetworkRecord& record, const json::Value& params) {
  const auto timestamp = number_of(find_member(params, "timestamp"));
  // Without both ends the record keeps whatever duration it had.
  if (!record.start_timestamp || !timestamp) return;
  // An event stamped before the start gives 0, not a negative time. Timestamps are in seconds:
  // from 12.5 to 12.7504 is 250.4 ms, kept as 250.
  const double elapsed = std::max(*timestamp - *record.start_timestamp, 0.0);
  record.duration_ms = text::saturating_cast<std::uint64_t>(std::round(elapsed * 1000.0));
}

// `place` may be null, as for a console call without a stack frame; both members are then absent
// and there is no source.
std::optional<std::string> source_of(const json::Value* place) {
  return console_source(text_of(find_member(place, "url")), unsigned_of(find_member(place, "lineNumber")));
}

void add_console(CaptureLog& log, std::optional<std::uint64_t> page, ConsoleLevel level,
                 const api::CutText& text, const std::optional<std::string>& source) {
  log.add_console_record(
      page, level, text,
      source ? std::optional<std::string_view>(*source) : std::optional<std::string_view>());
}

void add_console(CaptureLog& log, std::optional<std::uint64_t> page, ConsoleLevel level,
                 std::string_view text, const std::optional<std::string>& source) {
  // Plain text is wrapped as a CutText without cuts, so that both overloads reach the log through
  // the same call.
  add_console(log, page, level, api::CutText{.text = std::string(text), .cuts = {}}, source);
}

// `items` one after the other with `separator` between them, their cuts kept.
api::CutText joined(const std::vector<api::CutText>& items, std::string_view separator) {
  api::CutText text;
  for (std::size_t index = 0; index < items.size(); ++index) {
    // An empty item still gets its separator, so the number of items stays visible; an empty list
    // gives an empty text.
    if (index > 0) text.append(separator);
    text.append(items[index]);
  }
  return text;
}

void console_api_called(CaptureLog& log, const json::Value& params, std::optional<std::uint64_t> page) {
  // A call without arguments is still recorded, with an empty text.
  std::vector<api::CutText> texts;
  if (const json::Value* args = find_member(params, "args"); args != nullptr && args->is_array()) {
    for (const json::Value& arg : *args) texts.push_back(console_arg_text(arg));
  }
  const json::Value* frames = find_member(find_member(params, "stackTrace"), "callFrames");
  // The first frame of the stack alone names the source. The list must be known to be non-empty
  // before at(0) is reached.
  const json::Value* first_frame =
      frames != nullptr && frames->is_array() && !frames->empty() ? &frames->at(0) : nullptr;
  const auto type = text_of(find_member(params, "type"));
  add_console(log, page, type ? console_level(*type) : ConsoleLevel::Log, joined(texts, " "),
              source_of(first_frame));
}

void exception_thrown(CaptureLog& log, const json::Value& params, std::optional<std::uint64_t> page) {
  const json::Value* details = find_member(params, "exceptionDetails");
  // The description of the thrown value comes first, then the text of the details, then the bare
  // word "exception", so that an exception always leaves a record with some text unless the
  // browser sent an empty one.
  auto text = text_of(find_member(find_member(details, "exception"), "description"));
  if (!text) text = text_of(find_member(details, "text"));
  add_console(log, page, ConsoleLevel::Error, text.value_or("exception"), source_of(details));
}

void log_entry_added(CaptureLog& log, const json::Value& params, std::optional<std::uint64_t> page) {
  const json::Value* entry = find_member(params, "entry");
  const auto level = text_of(find_member(entry, "level"));
  // An entry without a level counts as info, whereas a level that console_level does not know
  // becomes log.
  add_console(log, page, level ? console_level(*level) : ConsoleLevel::Info,
              text_of(find_member(entry, "text")).value_or(""), source_of(entry));
}

// A redirect reuses the request id, so one id can stand for several hops. With /a sent at 10.0 and
// answered 302 at 10.2, the second event gives /a the status 302 and 200 ms, adds a record for /b
// that starts at 10.2, and points the id at /b.
void request_will_be_sent(CaptureLog& log, const cdp::CdpEvent& event, std::string_view request_id,
                          std::optional<std::uint64_t> page) {
  const json::Value& params = event.params;
  const auto start = number_of(find_member(params, "timestamp"));
  if (NetworkRecord* known = log.find_request(event.session_id, request_id)) {
    const json::Value* redirect = find_member(params, "redirectResponse");
    // The same id again without a redirect is the same request: no second record is made. Its
    // start is replaced, and becomes absent when this event has no timestamp.
    if (redirect == nullptr || !redirect->is_object()) {
      known->start_timestamp = start;
      return;
    }
    // The known record was the hop that this redirect answered; the new hop gets its own record.
    known->status = status_of(find_member(redirect, "status"));
    // The moment the next hop is sent serves as the end of this one. All writes through `known`
    // are done before a record is added below, so nothing here depends on the pointer outliving
    // that.
    finish_request_timing(*known, params);
  }
  const json::Value* request = find_member(params, "request");
  // No position comes back when the log did not keep the record; the missing members get defaults,
  // so an incomplete event still makes a record.
  const auto position =
      log.add_network_record(text_of(find_member(request, "url")).value_or(""),
                             text_of(find_member(request, "method")).value_or("GET"),
                             text_of(find_member(params, "type")).value_or("Other"), start, page);
  if (position) {
    // From here on the id leads to the newest hop, and later events complete that one.
    log.index_request(event.session_id, request_id, *position);
  } else {
    // Later events of a request whose record was dropped change nothing, not even an earlier hop.
    log.forget_request(event.session_id, request_id);
  }
}

void loading_failed(CaptureLog& log, NetworkRecord& record, const json::Value& params) {
  const auto failure = failure_of(log, find_member(params, "errorText"));
  // A missing reason compares unequal to the text, so it does not count as a block.
  const bool refused_by_runner = text_of(find_member(params, "blockedReason")) == "inspector";
  // Once set, the block stays, whatever later failures say.
  record.blocked = record.blocked || refused_by_runner;
  // The browser reports a navigation that turned into a download as aborted; for a record marked
  // as a download that is no failure. The error name has 16 characters, so the 64-character cut
  // leaves it whole for this comparison.
  const bool aborted_download = record.download && failure == "net::ERR_ABORTED";
  // A blocked request keeps `failed` as it was, so a block and a failure stay distinct. The
  // duration is finished in either case.
  if (!record.blocked && !aborted_download) record.failed = failure;
  finish_request_timing(record, params);
}

void web_socket_ended(CaptureLog& log, NetworkRecord& record, const json::Value& params) {
  // A socket whose handshake was answered closes normally.
  if (record.status) return;
  // The first failure wins: a frame error stores its message, and the close event that follows
  // finds `failed` set and leaves it. A close with no message before it gets the fixed text.
  if (!record.blocked && !record.failed) {
    record.failed =
        failure_of(log, find_member(params, "errorMessage")).value_or("closed before the handshake");
  }
  // A duration that is already known is kept, so a later close does not stretch it.
  if (!record.duration_ms) finish_request_timing(record, params);
}

// The events of a request that the log already follows.
void known_request_event(CaptureLog& log, const cdp::CdpEvent& event, NetworkRecord& record) {
  const json::Value& params = event.params;
  const std::string& method = event.method;
  if (method == "Network.responseReceived") {
    // The newest response decides: one without a usable status clears an earlier status.
    record.status = status_of(find_member(find_member(params, "response"), "status"));
  } else if (method == "Network.loadingFinished") {
    const auto length = number_of(find_member(params, "encodedDataLength"));
    // The length arrives as a double and is stored as an unsigned integer, hence the saturating
    // cast; without a length the size stays unknown and does not become 0.
    record.encoded_bytes =
        length ? std::optional<std::uint64_t>(text::saturating_cast<std::uint64_t>(*length)) : std::nullopt;
    finish_request_timing(record, params);
  } else if (method == "Network.loadingFailed") {
    loading_failed(log, record, params);
  } else if (method == "Network.webSocketWillSendHandshakeRequest") {
    // Socket records are created without a start, so the sending of the handshake supplies it; a
    // start that is already there is kept.
    if (!record.start_timestamp) record.start_timestamp = number_of(find_member(params, "timestamp"));
  } else if (method == "Network.webSocketHandshakeResponseReceived") {
    record.status = status_of(find_member(find_member(params, "response"), "status"));
    // For an answered socket the duration is therefore that of the handshake, not of the
    // connection: web_socket_ended returns early once a status is set.
    finish_request_timing(record, params);
  } else if (method == "Network.webSocketClosed" || method == "Network.webSocketFrameError") {
    web_socket_ended(log, record, params);
  }
}

void network_event(CaptureLog& log, const cdp::CdpEvent& event, std::optional<std::uint64_t> page) {
  const auto request_id = text_of(find_member(event.params, "requestId"));
  // Without an id there is nothing to index or to find, so the event is left out.
  if (!request_id) return;
  if (event.method == "Network.requestWillBeSent") return request_will_be_sent(log, event, *request_id, page);
  if (event.method == "Network.webSocketCreated") {
    // The start is left open here and comes with webSocketWillSendHandshakeRequest.
    const auto position = log.add_network_record(text_of(find_member(event.params, "url")).value_or(""),
                                                 "GET", "WebSocket", std::nullopt, page);
    if (position) log.index_request(event.session_id, *request_id, *position);
    return;
  }
  // The methods that begin a record have returned above; the rest need one that is indexed, and do
  // nothing without it.
  NetworkRecord* record = log.find_request(event.session_id, *request_id);
  if (record != nullptr) known_request_event(log, event, *record);
}

// An absent text matches no name.
bool is_one_of(std::optional<std::string_view> text, std::initializer_list<std::string_view> names) {
  return text && std::find(names.begin(), names.end(), *text) != names.end();
}

// One entry of a collection's preview. A map's entry has a key and a value and reads `"a" => 1`, a
// set's has a value alone. Key and value are previews themselves, so this function and
// format_remote_object call each other down the nesting.
api::CutText entry_text(const json::Value& entry) {
  const json::Value* key = find_member(entry, "key");
  const json::Value* value = find_member(entry, "value");
  // The empty text still becomes an item of the list in format_remote_object.
  if (!is_present(value)) return {};
  if (!is_present(key)) return format_remote_object(*value);
  api::CutText text = format_remote_object(*key);
  text.append(" => ");
  text.append(format_remote_object(*value));
  return text;
}

}  // namespace

void capture_page_event(CaptureLog& log, const cdp::CdpEvent& event) {
  const bool console = event.method == "Runtime.consoleAPICalled" ||
                       event.method == "Runtime.exceptionThrown" || event.method == "Log.entryAdded";
  // A full console list drops every record: the event's texts are not even formed.
  if (console && log.console_full()) return log.note_console_dropped();
  // Looked up after the check for a full list, so a dropped console event costs no lookup.
  const std::optional<std::uint64_t> page = log.session_page(event.session_id);
  if (event.method == "Runtime.consoleAPICalled") return console_api_called(log, event.params, page);
  if (event.method == "Runtime.exceptionThrown") return exception_thrown(log, event.params, page);
  if (event.method == "Log.entryAdded") return log_entry_added(log, event.params, page);
  if (event.method.starts_with("Network.")) network_event(log, event, page);
}

ConsoleLevel console_level(std::string_view devtools_level) {
  if (devtools_level == "warn" || devtools_level == "warning") return ConsoleLevel::Warning;
  if (devtools_level == "info") return ConsoleLevel::Info;
  if (devtools_level == "error" || devtools_level == "assert") return ConsoleLevel::Error;
  if (devtools_level == "debug" || devtools_level == "trace" || devtools_level == "verbose") {
    return ConsoleLevel::Debug;
  }
  return ConsoleLevel::Log;
}

std::optional<std::string> console_source(std::optional<std::string_view> url,
                                          std::optional<std::uint64_t> line) {
  if (!url || url->empty()) return std::nullopt;
  if (!line) return std::string(*url);
  // Line numbers count from 0 in DevTools; the largest one still gets its successor.
  if (*line == std::numeric_limits<std::uint64_t>::max()) return fmt::format("{}:18446744073709551616", *url);
  return fmt::format("{}:{}", *url, *line + 1);
}

// Tries the sources from the most exact to the vaguest and returns the first that exists: value,
// preview, unserializable value, description, type name. A string argument is shown bare, whereas
// format_remote_object puts quotes round a string inside a collection.
api::CutText console_arg_text(const json::Value& remote_object) {
  const auto whole = [](std::string text) { return api::CutText{.text = std::move(text), .cuts = {}}; };
  const json::Value* value = find_member(remote_object, "value");
  // An empty string counts as found and gives an empty text.
  if (const auto text = text_of(value)) return whole(std::string(*text));
  // Numbers, booleans and objects sent by value appear as compact JSON. A JSON null counts as
  // absent and is dealt with further down.
  if (is_present(value)) return whole(json::write_compact(*value));
  const auto type = text_of(find_member(remote_object, "type"));
  const json::Value* subtype = find_member(remote_object, "subtype");
  // Other subtypes, such as "error" or "date", skip the preview and show their description. A
  // subtype that is not a string counts as none.
  const bool previewable_subtype =
      subtype == nullptr || !subtype->is_string() ||
      is_one_of(text_of(subtype), {"map", "set", "array", "weakmap", "weakset", "typedarray"});
  const json::Value* preview = find_member(remote_object, "preview");
  if (type == "object" && previewable_subtype && is_present(preview)) return format_remote_object(*preview);
  // Values that JSON cannot carry, such as NaN, -0 or a bigint, come this way.
  if (const auto text = text_of(find_member(remote_object, "unserializableValue")))
    return whole(std::string(*text));
  if (const auto text = text_of(find_member(remote_object, "description"))) return whole(std::string(*text));
  // The null value is an object with the subtype "null"; without this line it would read "object".
  if (type == "object" && text_of(subtype) == "null") return whole("null");
  if (type) return whole(std::string(*type));
  return whole("undefined");
}

// Collects the items of the preview, joins them with ", " and then picks the frame by type and
// subtype.
api::CutText format_remote_object(const json::Value& preview) {
  const auto type = text_of(find_member(preview, "type"));
  const auto subtype = text_of(find_member(preview, "subtype"));
  const auto description = text_of(find_member(preview, "description"));
  const bool is_list = subtype == "array" || subtype == "typedarray";
  // The browser shortens a preview's description as it does its properties' values.
  api::CutText shown = api::preview_text(description.value_or(""));

  std::vector<api::CutText> items;
  // Entries win over properties, so a collection shows its contents even when it also lists
  // properties.
  if (const json::Value* entries = find_member(preview, "entries");
      entries != nullptr && entries->is_array()) {
    for (const json::Value& entry : *entries) items.push_back(entry_text(entry));
  } else if (const json::Value* properties = find_member(preview, "properties");
             properties != nullptr && properties->is_array()) {
    items = api::property_preview_texts(*properties, subtype);
  }
  // Just the boolean true counts. The ellipsis goes in as the last item, so a shortened list ends
  // in ", …".
  if (const json::Value* overflow = find_member(preview, "overflow");
      overflow != nullptr && *overflow == true) {
    items.push_back(api::CutText{.text = std::string(kEllipsis), .cuts = {}});
  }
  const api::CutText inside = joined(items, ", ");
  // `before`, the items in `open` and `close`, as an object, a list or a collection shows them.
  const auto around = [&inside](const api::CutText& before, std::string_view open, std::string_view close) {
    api::CutText text = before;
    text.append(open);
    text.append(inside);
    text.append(close);
    return text;
  };

  if (type == "object" && !subtype) {
    // A plain object shows no name, while one described as "Point" reads "Point {x: 2}".
    if (!description || description->empty() || description == "Object") return around({}, "{", "}");
    return around(shown, " {", "}");
  }
  // Lists leave out their description, such as "Array(3)".
  if (is_list) return around({}, "[", "]");
  if (is_one_of(subtype, {"map", "set", "weakmap", "weakset"})) return around(shown, " {", "}");
  if (type == "string") return api::json_quoted_preview(shown);
  // What is left, such as numbers, functions and dates, shows its description alone; items
  // collected above are not used.
  return shown;
}

}  // namespace tav::runner::capture
